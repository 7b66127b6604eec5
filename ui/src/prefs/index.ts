export {
  FONT_SIZES,
  PREFERENCES_STORAGE_KEY,
  TAB_WIDTHS,
  THEMES,
  defaultPreferences,
  normalizePreferences,
  parsePreferences,
  serializePreferences,
  withPreference,
  type FontSizePreference,
  type Preferences,
  type PreferencesParse,
  type TabWidthPreference,
  type ThemePreference,
} from "./preferences.ts";
export {
  DARK_SCHEME_QUERY,
  applyPreferences,
  loadPreferences,
  savePreferences,
  watchPreferences,
  writePreference,
  type PreferencesWatchOptions,
} from "./appearance.ts";
export { configurePreferencesPlatform, windowThemeOf, type PreferencesPlatform, type WindowTheme } from "./platform.ts";
export { usePreferences, type PreferencesState } from "./usePreferences.ts";
