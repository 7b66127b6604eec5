// The page's connection to the desktop shell. Inside the shell (its bridge
// script defined window.__BRELVO_SHELL__) one WebSocket per page carries
// command calls, shell operations, events and the window record; without it
// the page runs in preview mode and nothing here reaches a shell.
import { ShellBridge, type EventHandler, type InvokeOptions, type Unlisten } from "./bridge";

/** Whether the page runs inside the desktop shell; fixed at load. */
export const inShell: boolean = typeof window !== "undefined" && window.__BRELVO_SHELL__ !== undefined;

/** The text of every shell call made in preview mode. */
export const NO_SHELL = "The desktop shell is not available";

/** The label of this page's window: "main", "settings" or "updater". */
export function windowLabel(): string {
  if (typeof window === "undefined") return "main";
  const fromShell = window.__BRELVO_SHELL__?.label;
  if (fromShell) return fromShell;
  return new URLSearchParams(window.location.search).get("window") || "main";
}

let bridge: ShellBridge | null = null;

function ipcUrl(): string {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${window.location.host}/__brelvo/ipc?window=${encodeURIComponent(windowLabel())}`;
}

/** The page's one bridge, made on first use; null in preview mode. */
function current(): ShellBridge | null {
  if (!inShell) return null;
  if (!bridge) bridge = new ShellBridge(ipcUrl(), (url) => new WebSocket(url));
  return bridge;
}

/** Replaces the page's bridge (tests); null goes back to the default. */
export function useBridgeForTesting(replacement: ShellBridge | null): void {
  bridge?.dispose();
  bridge = replacement;
}

/** The page's bridge; null in preview mode. */
export function activeBridge(): ShellBridge | null {
  return bridge ?? current();
}

/**
 * An application command. Resolves with its value; rejects with the error
 * text itself (a plain string). Only the backend client calls this.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
  const b = activeBridge();
  if (!b) return Promise.reject(NO_SHELL);
  return b.invoke<T>(cmd, args, options);
}

/** A shell operation of this window; rejects with the shell's text. */
export function shellOp<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = activeBridge();
  if (!b) return Promise.reject(NO_SHELL);
  return b.shell<T>(op, args);
}

/**
 * Picks up the shell event `event`; the returned function stops it. In
 * preview mode nothing ever arrives.
 */
export function listen<T>(event: string, handler: EventHandler<T>): Unlisten {
  const b = activeBridge();
  if (!b) return () => {};
  return b.listen<T>(event, handler);
}

/** The application's version, as the shell reports it. */
export function appVersion(): Promise<string> {
  return shellOp<string>("app.version");
}
