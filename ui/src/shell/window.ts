// The calling window's operations. The shell sends the window's record on
// connect and after every change, so the queries answer from it at once.
import { activeBridge, listen, shellOp } from "./connection";
import type { Unlisten, WindowState } from "./bridge";

export type Theme = "light" | "dark" | null;

export interface AppWindow {
  show(): Promise<void>;
  hide(): Promise<void>;
  /** A close request: the shell decides (the main window minimizes). */
  close(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  setFocus(): Promise<void>;
  isVisible(): Promise<boolean>;
  setTitle(title: string): Promise<void>;
  setTheme(theme: Theme): Promise<void>;
  /** A CSS colour, or the page's colour as [red, green, blue, alpha] (0-255). */
  setBackgroundColor(color: string | readonly number[]): Promise<void>;
  startDragging(): Promise<void>;
  /** The last record the shell sent; null before the first (and in preview mode). */
  state(): WindowState | null;
  onStateChange(handler: (state: WindowState) => void): Unlisten;
  /** The shell asks this page to close its window ("window-close-requested"). */
  onCloseRequested(handler: () => void): Unlisten;
}

// In preview mode the operations do nothing and succeed.
function op(name: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!activeBridge()) return Promise.resolve();
  return shellOp<null>(name, args).then(() => undefined);
}

export const appWindow: AppWindow = {
  show: () => op("window.show"),
  hide: () => op("window.hide"),
  close: () => op("window.close"),
  minimize: () => op("window.minimize"),
  unminimize: () => op("window.unminimize"),
  setFocus: () => op("window.setFocus"),
  isVisible() {
    const bridge = activeBridge();
    if (!bridge) return Promise.resolve(typeof document === "undefined" || document.visibilityState !== "hidden");
    const known = bridge.windowState();
    if (known) return Promise.resolve(known.visible);
    return shellOp<boolean>("window.isVisible");
  },
  setTitle(title) {
    if (!activeBridge() && typeof document !== "undefined") document.title = title;
    return op("window.setTitle", { title });
  },
  setTheme: (theme) => op("window.setTheme", { theme }),
  setBackgroundColor: (color) => op("window.setBackgroundColor", { color }),
  startDragging: () => op("window.startDragging"),
  state: () => activeBridge()?.windowState() ?? null,
  onStateChange(handler) {
    const b = activeBridge();
    if (!b) return () => {};
    return b.onWindowState(handler);
  },
  onCloseRequested: (handler) => listen<null>("window-close-requested", () => handler()),
};
