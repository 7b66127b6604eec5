// What the preferences need of the desktop shell and of analytics, in one
// table so that tests can stand in for it.
import { backend, trackError } from "../backend";
import { appWindow, inShell } from "../shell";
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
  // Analytics reduces the error to a fixed reason; its text is never sent.
  trackError: (source: "preferences-load" | "window-theme", error: unknown, result: "error") => void;
}

let platform: PreferencesPlatform = {
  isDesktopShell: () => inShell,
  setWindowTheme: (theme) => appWindow.setTheme(theme),
  syncWindowAppearance: (theme) => backend.syncWindowAppearance(theme),
  setWindowBackground: (rgba) => backend.setWindowBackground(rgba),
  trackError: (source, error, result) => trackError(source, error, { result }),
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
