import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { sendApplicationLanguage } from "./applicationLanguage.ts";
import { I18nContext, type I18nValue } from "./context.ts";
import type { I18nKey } from "./dictionaries.ts";
import { startDomTranslator } from "./domTranslator.ts";
import {
  LANGUAGE_STORAGE_KEY,
  browserSystemLocale,
  effectiveLocale,
  languageFromStorageEvent,
  parseLanguagePreference,
  readStoredLanguage,
  translateKey,
  type LanguagePreference,
  type TextVars,
} from "./language.ts";

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// Owns this window's language: the stored preference (shared by all windows
// through local storage), the system locale, and the effect that runs when
// the effective locale changes.
export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<LanguagePreference>(() => readStoredLanguage(pageStorage()));
  const [systemLocale, setSystemLocale] = useState(browserSystemLocale);
  const locale = effectiveLocale(language, systemLocale);

  useEffect(() => {
    // Delivered to the other windows, never to the writer.
    const onStorage = (event: StorageEvent) => {
      if (event.storageArea && event.storageArea !== pageStorage()) return;
      const next = languageFromStorageEvent(event);
      if (next !== undefined) setLanguageState(next);
    };
    const onLanguageChange = () => setSystemLocale(browserSystemLocale());
    window.addEventListener("storage", onStorage);
    window.addEventListener("languagechange", onLanguageChange);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("languagechange", onLanguageChange);
    };
  }, []);

  // Runs only when the effective locale changes: the cleanup stops the
  // previous translator before the document, the backend and a new
  // translator learn the new locale.
  useEffect(() => {
    document.documentElement.lang = locale;
    sendApplicationLanguage(locale);
    return startDomTranslator(locale);
  }, [locale]);

  const setLanguage = useCallback((next: LanguagePreference) => {
    const storage = pageStorage();
    if (!storage) throw new Error("Local storage is not available");
    storage.setItem(LANGUAGE_STORAGE_KEY, next);
    setLanguageState(parseLanguagePreference(next));
  }, []);

  const t = useCallback((key: I18nKey, vars?: TextVars) => translateKey(locale, key, vars), [locale]);

  const value = useMemo<I18nValue>(() => ({ language, locale, setLanguage, t }), [language, locale, setLanguage, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}
