// The shell's updater and process interfaces load the first time they are
// needed. A failed load raises the cancellable "vite:preloadError" event on
// the window with the error as its payload (the bundler's preload helper
// raises it for the files it preloads; this raises it for a failure the
// helper did not see). Nothing in the page cancels it: the error reaches the
// caller as a failure of its own step (a check, a relaunch).

export type UpdaterModule = typeof import("../shell/updater");
export type ProcessModule = typeof import("../shell/process");

export const PRELOAD_ERROR_EVENT = "vite:preloadError";

type PreloadErrorEvent = Event & { payload?: unknown };

export async function loadOnDemand<T>(
  importer: () => Promise<T>,
  target: EventTarget | null = typeof window === "undefined" ? null : window,
): Promise<T> {
  let raised = false;
  const seen = () => {
    raised = true;
  };
  target?.addEventListener(PRELOAD_ERROR_EVENT, seen);
  try {
    return await importer();
  } catch (error) {
    if (!raised && target) {
      const event: PreloadErrorEvent = new Event(PRELOAD_ERROR_EVENT, { cancelable: true });
      event.payload = error;
      target.dispatchEvent(event);
    }
    throw error;
  } finally {
    target?.removeEventListener(PRELOAD_ERROR_EVENT, seen);
  }
}

export function loadUpdater(): Promise<UpdaterModule> {
  return loadOnDemand(() => import("../shell/updater"));
}

export function loadProcess(): Promise<ProcessModule> {
  return loadOnDemand(() => import("../shell/process"));
}
