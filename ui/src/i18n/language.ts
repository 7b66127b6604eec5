// Language choice: the stored preference, the system locale and the
// effective locale, plus keyed text lookup. Pure, so every window and the
// tests share one definition.
import { en, zhCN, type I18nKey } from "./dictionaries.ts";

export type LanguagePreference = "system" | "en" | "zh-CN";
export type Locale = "en" | "zh-CN";
export type TextVars = Record<string, string | number>;

export const LANGUAGE_STORAGE_KEY = "brelvo-language";

const dictionaries: Record<Locale, Partial<Record<I18nKey, string>>> = {
  en,
  "zh-CN": zhCN,
};

// Anything but the two explicit languages, absence included, means "system".
export function parseLanguagePreference(value: string | null | undefined): LanguagePreference {
  return value === "en" || value === "zh-CN" ? value : "system";
}

// Any preferred language starting with "zh" (traditional tags included)
// gives Chinese; the Chinese entry need not come first.
export function systemLocaleOf(languages: readonly string[] | null | undefined): Locale {
  return (languages ?? []).some((tag) => tag.toLowerCase().startsWith("zh")) ? "zh-CN" : "en";
}

export function effectiveLocale(preference: LanguagePreference, systemLocale: Locale): Locale {
  return preference === "system" ? systemLocale : preference;
}

// Replaces each {name} of `vars`, in insertion order; unknown placeholders
// stay as written.
export function fillPlaceholders(text: string, vars?: TextVars): string {
  if (!vars) return text;
  let out = text;
  for (const [name, value] of Object.entries(vars)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

// The text of `key` in the locale's dictionary, else the English one, else
// the key itself (no view asks for an unknown key).
export function translateKey(locale: Locale, key: I18nKey, vars?: TextVars): string {
  const text = dictionaries[locale][key] ?? en[key] ?? key;
  return fillPlaceholders(text, vars);
}

// Title of an auxiliary window: "Preferences — Brelvo" for the settings
// window, "Software update — Brelvo" for any other kind.
export function auxWindowTitle(kind: string, locale: Locale): string {
  const key: I18nKey = kind === "settings" ? "preferences" : "softwareUpdate";
  return `${translateKey(locale, key)} \u2014 Brelvo`;
}

export function readStoredLanguage(storage: Pick<Storage, "getItem"> | undefined): LanguagePreference {
  try {
    return parseLanguagePreference(storage?.getItem(LANGUAGE_STORAGE_KEY));
  } catch {
    return "system";
  }
}

export function browserSystemLocale(): Locale {
  if (typeof navigator === "undefined") return "en";
  return systemLocaleOf(navigator.languages ?? (navigator.language ? [navigator.language] : []));
}

// The preference another window stored, from a storage event of this
// window: undefined when the event is about something else. A removed
// entry, or a cleared storage (no key), reads as "system".
export function languageFromStorageEvent(event: {
  key: string | null;
  newValue: string | null;
}): LanguagePreference | undefined {
  if (event.key === null) return "system";
  if (event.key !== LANGUAGE_STORAGE_KEY) return undefined;
  return parseLanguagePreference(event.newValue);
}
