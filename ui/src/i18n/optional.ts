// The keyed texts of the page's language for views that may also render
// outside the provider (tests, preview). Outside it the texts are English and
// `localized` is undefined, so the phrase translator still reaches them;
// inside it, keyed subtrees carry data-localized="true".
import { useContext } from "react";
import { I18nContext } from "./context";
import { en, type I18nKey } from "./dictionaries";

export type Translate = (key: I18nKey, vars?: Record<string, string | number>) => string;

export function useOptionalI18n(): { t: Translate; locale: string; localized: "true" | undefined } {
  const value = useContext(I18nContext);
  if (value) return { t: value.t, locale: value.locale, localized: "true" };
  return { t: (key) => en[key] ?? key, locale: "en", localized: undefined };
}
