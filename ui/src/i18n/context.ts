import { createContext, useContext } from "react";
import type { I18nKey } from "./dictionaries.ts";
import type { LanguagePreference, Locale, TextVars } from "./language.ts";

export interface I18nValue {
  // The stored preference: "system", "en" or "zh-CN".
  language: LanguagePreference;
  // The effective locale, always "en" or "zh-CN".
  locale: Locale;
  // Stores the preference first (throws when storage refuses), then adopts it.
  setLanguage: (language: LanguagePreference) => void;
  t: (key: I18nKey, vars?: TextVars) => string;
}

export const I18nContext = createContext<I18nValue | null>(null);

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}
