// What the preferences need of the desktop shell and of analytics. The page
// root wires the real operations in; until then every call is a no-op and
// the page behaves as in a plain browser.
import type { ThemePreference } from "./preferences.ts";

export type WindowTheme = "light" | "dark" | null;

export interface PreferencesPlatform {
  // True when the page runs inside the desktop shell.
  isDesktopShell: () => boolean;
  // The framework's theme of the current window; null follows the system.
  setWindowTheme: (theme: WindowTheme) => Promise<unknown>;
  // Native appearance of the window's views (sync_window_appearance).
  syncWindowAppearance: (theme: WindowTheme) => Promise<unknown>;
  // The window's background colour as red, green, blue, alpha (0-255).
  setWindowBackground: (rgba: [number, number, number, number]) => Promise<unknown>;
  trackError: (source: string, message: string, result: "error" | "crash") => void;
}

let platform: PreferencesPlatform = {
  isDesktopShell: () => false,
  setWindowTheme: async () => undefined,
  syncWindowAppearance: async () => undefined,
  setWindowBackground: async () => undefined,
  trackError: () => undefined,
};

export function configurePreferencesPlatform(next: Partial<PreferencesPlatform>): void {
  platform = { ...platform, ...next };
}

export function preferencesPlatform(): PreferencesPlatform {
  return platform;
}

export function windowThemeOf(theme: ThemePreference): WindowTheme {
  return theme === "system" ? null : theme;
}
