export { I18nProvider } from "./I18nProvider.tsx";
export { I18nContext, useI18n, type I18nValue } from "./context.ts";
export { en, zhCN, type I18nKey } from "./dictionaries.ts";
export {
  LANGUAGE_STORAGE_KEY,
  auxWindowTitle,
  browserSystemLocale,
  effectiveLocale,
  fillPlaceholders,
  languageFromStorageEvent,
  parseLanguagePreference,
  systemLocaleOf,
  translateKey,
  type LanguagePreference,
  type Locale,
  type TextVars,
} from "./language.ts";
export { setApplicationLanguageSender } from "./applicationLanguage.ts";
export {
  CAPTURED_DATA_ATTRIBUTE,
  SKIP_ATTRIBUTE,
  TRANSLATED_ATTRIBUTES,
  capturedData,
  startDomTranslator,
  translateNode,
} from "./domTranslator.ts";
export { REWRITE_RULES, translatePhrase, translateValue, type TranslationRecord } from "./translatePhrase.ts";
export { PHRASES } from "./phrases.ts";
export { TOOL_TEXTS, toolText, useToolText } from "./toolTexts.ts";
