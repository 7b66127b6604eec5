// The user's display and behaviour preferences: one JSON record in local
// storage, shared by the three windows of the application.

export const PREFERENCES_STORAGE_KEY = "brelvo-preferences";

export type ThemePreference = "system" | "light" | "dark";
export type FontSizePreference = "12" | "13" | "14";
export type TabWidthPreference = "2" | "4";

export interface Preferences {
  fontSize: FontSizePreference;
  tabWidth: TabWidthPreference;
  monospaceBody: boolean;
  wrapBody: boolean;
  alternateRows: boolean;
  theme: ThemePreference;
  telemetryEnabled: boolean;
  autoCheckUpdates: boolean;
  // Stored keys of other writers are carried along unchanged.
  [other: string]: unknown;
}

export const defaultPreferences: Readonly<Preferences> = Object.freeze({
  fontSize: "13",
  tabWidth: "2",
  monospaceBody: true,
  wrapBody: true,
  alternateRows: false,
  theme: "system",
  telemetryEnabled: true,
  autoCheckUpdates: true,
});

export const FONT_SIZES: readonly FontSizePreference[] = ["12", "13", "14"];
export const TAB_WIDTHS: readonly TabWidthPreference[] = ["2", "4"];
export const THEMES: readonly ThemePreference[] = ["system", "light", "dark"];

export type PreferencesParse = { ok: true; preferences: Preferences } | { ok: false; preferences: Preferences };

function choice<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  const text = typeof value === "number" ? String(value) : value;
  return typeof text === "string" && (allowed as readonly string[]).includes(text) ? (text as T) : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

// Lays a stored record over the defaults key by key. A known field whose
// stored value is not one the page offers keeps its default, so a damaged
// record can never put arbitrary text into the document's attributes.
export function normalizePreferences(stored: unknown): Preferences {
  const source: Record<string, unknown> =
    stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = defaultPreferences;
  return {
    ...source,
    fontSize: choice(source.fontSize, FONT_SIZES, d.fontSize),
    tabWidth: choice(source.tabWidth, TAB_WIDTHS, d.tabWidth),
    monospaceBody: flag(source.monospaceBody, d.monospaceBody),
    wrapBody: flag(source.wrapBody, d.wrapBody),
    alternateRows: flag(source.alternateRows, d.alternateRows),
    theme: choice(source.theme, THEMES, d.theme),
    telemetryEnabled: flag(source.telemetryEnabled, d.telemetryEnabled),
    autoCheckUpdates: flag(source.autoCheckUpdates, d.autoCheckUpdates),
  };
}

// The stored text as a record; an absent key reads as "{}". Text that is
// not JSON gives the defaults and `ok` false; nothing here throws.
export function parsePreferences(text: string | null | undefined): PreferencesParse {
  if (text === null || text === undefined) return { ok: true, preferences: normalizePreferences({}) };
  try {
    return { ok: true, preferences: normalizePreferences(JSON.parse(text)) };
  } catch {
    return { ok: false, preferences: normalizePreferences({}) };
  }
}

export function serializePreferences(preferences: Preferences): string {
  return JSON.stringify(preferences);
}

// A new record with one field replaced.
export function withPreference<K extends keyof Preferences>(
  preferences: Preferences,
  field: K,
  value: Preferences[K],
): Preferences {
  return normalizePreferences({ ...preferences, [field]: value });
}
