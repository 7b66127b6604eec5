// The shell's updater and process interfaces load the first time they are
// needed. A failed load raises the cancellable "vite:preloadError" event on
// the window; nothing here cancels it, so the error reaches the caller as a
// failure of its own step (a check, a relaunch).

export type UpdaterModule = typeof import("../shell/updater");
export type ProcessModule = typeof import("../shell/process");

export function loadUpdater(): Promise<UpdaterModule> {
  return import("../shell/updater");
}

export function loadProcess(): Promise<ProcessModule> {
  return import("../shell/process");
}
