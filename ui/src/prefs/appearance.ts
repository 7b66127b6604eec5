// Loading, storing and applying the preferences record in this window.
import { preferencesPlatform, windowThemeOf } from "./platform.ts";
import {
  PREFERENCES_STORAGE_KEY,
  parsePreferences,
  serializePreferences,
  withPreference,
  type Preferences,
} from "./preferences.ts";

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// The stored record over the defaults. Unreadable JSON gives the defaults
// and records one analytics error each time; the stored text stays as is.
export function loadPreferences(): Preferences {
  let text: string | null = null;
  try {
    text = pageStorage()?.getItem(PREFERENCES_STORAGE_KEY) ?? null;
  } catch {
    text = null;
  }
  const parsed = parsePreferences(text);
  if (!parsed.ok) {
    preferencesPlatform().trackError("preferences-load", new Error("Invalid local preferences"), "error");
  }
  return parsed.preferences;
}

// Stores the whole record (throws when storage refuses, for the caller to
// show) and applies it to this window; the other windows follow through
// the storage event.
export function savePreferences(preferences: Preferences): void {
  const storage = pageStorage();
  if (!storage) throw new Error("Local storage is not available");
  storage.setItem(PREFERENCES_STORAGE_KEY, serializePreferences(preferences));
  applyPreferences(preferences);
}

// Replaces one field of `current`, stores and applies the result.
export function writePreference<K extends keyof Preferences>(
  current: Preferences,
  field: K,
  value: Preferences[K],
): Preferences {
  const next = withPreference(current, field, value);
  savePreferences(next);
  return next;
}

// The resolved window background colour of the theme just applied, read
// back from a 1 x 1 canvas; undefined when no 2-D context or the colour
// cannot be parsed.
function sampleWindowBackground(root: HTMLElement): [number, number, number, number] | undefined {
  try {
    const value = getComputedStyle(root).getPropertyValue("--color-paper-2").trim();
    if (!value) return undefined;
    const canvas = document.createElement("canvas");
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) return undefined;
    // A colour the canvas cannot parse leaves the previous fill style, so
    // a sentinel tells a rejected value from a real one.
    const sentinel = "#010203";
    context.fillStyle = sentinel;
    context.fillStyle = value;
    if (context.fillStyle === sentinel && value.toLowerCase() !== sentinel) return undefined;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a];
  } catch {
    return undefined;
  }
}

// Turns a record into root attributes and a colour scheme, then, inside the
// desktop shell, into the native window's theme, appearance and background.
// Never fails towards the caller.
export function applyPreferences(preferences: Preferences): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("data-brelvo-font-size", preferences.fontSize);
  root.setAttribute("data-brelvo-tab-width", preferences.tabWidth);
  root.setAttribute("data-brelvo-monospace", String(preferences.monospaceBody));
  root.setAttribute("data-brelvo-wrap", String(preferences.wrapBody));
  root.setAttribute("data-brelvo-alternate-rows", String(preferences.alternateRows));
  if (preferences.theme === "system") {
    root.removeAttribute("data-theme");
    root.style.colorScheme = "light dark";
  } else {
    root.setAttribute("data-theme", preferences.theme);
    root.style.colorScheme = preferences.theme;
  }

  const platform = preferencesPlatform();
  let inShell = false;
  try {
    inShell = platform.isDesktopShell();
  } catch {
    inShell = false;
  }
  if (!inShell) return;
  const colour = sampleWindowBackground(root);
  const theme = windowThemeOf(preferences.theme);
  Promise.resolve()
    .then(() => platform.setWindowTheme(theme))
    .then(() => platform.syncWindowAppearance(theme))
    .then(() => (colour ? platform.setWindowBackground(colour) : undefined))
    .catch((error: unknown) => platform.trackError("window-theme", error, "error"));
}

export interface PreferencesWatchOptions {
  // The auxiliary windows re-read on a change of any key; the main window
  // only on a change of the preferences record.
  anyStorageKey?: boolean;
}

// Applies the stored record now and again whenever another window writes
// it, or the system colour scheme changes while the theme follows the
// system. `onChange` receives every freshly loaded record. Returns the
// operation that removes the listeners.
export function watchPreferences(
  onChange: (preferences: Preferences) => void,
  options: PreferencesWatchOptions = {},
): () => void {
  let current = loadPreferences();
  const refresh = () => {
    current = loadPreferences();
    applyPreferences(current);
    onChange(current);
  };
  refresh();
  if (typeof window === "undefined") return () => {};

  const onStorage = (event: StorageEvent) => {
    if (event.storageArea && event.storageArea !== pageStorage()) return;
    if (options.anyStorageKey || event.key === PREFERENCES_STORAGE_KEY || event.key === null) refresh();
  };
  const media = typeof window.matchMedia === "function" ? window.matchMedia(DARK_SCHEME_QUERY) : undefined;
  const onScheme = () => {
    if (current.theme === "system") refresh();
  };
  window.addEventListener("storage", onStorage);
  media?.addEventListener("change", onScheme);
  return () => {
    window.removeEventListener("storage", onStorage);
    media?.removeEventListener("change", onScheme);
  };
}
