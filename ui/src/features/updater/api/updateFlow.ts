// The software update's state and steps: check, download and install with
// the system proxy restored first, restart, retry and close. The view only
// draws this state; everything it calls goes through `UpdateDeps`.
import { releasesBetween, type Release } from "./releaseNotes";

export const BANNER_KEY = "brelvo-update-banner";
export const LAST_CHECK_KEY = "brelvo-last-update-check";
export const AUTO_CHECK_DELAY_MS = 5_000;
export const AUTO_CHECK_SPACING_MS = 86_400_000;
export const CHECK_TIMEOUT_MS = 30_000;
export const DOWNLOAD_TIMEOUT_MS = 600_000;
export const APP_VERSION = "0.1.48";

export type UpdateStatus =
  | "idle"
  | "checking"
  | "available"
  | "current"
  | "unconfigured"
  | "downloading"
  | "installing"
  | "ready"
  | "restarting"
  | "error";

/** A check's answer when the program has no update address: nothing can be offered. */
export const UPDATES_NOT_CONFIGURED = "not-configured";
export type UpdateStep = "check" | "download" | "install" | "restore" | "restart";

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

/** A found update, as the shell's updater hands it out. */
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  download(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdateState {
  status: UpdateStatus;
  failedStep: UpdateStep;
  update: UpdateHandle | null;
  currentVersion: string;
  releases: Release[];
  downloaded: number;
  total: number;
  errorMessage: string;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface UpdateDeps {
  inShell: boolean;
  /** The text keyed `updateDesktopOnly` in the interface language. */
  desktopOnlyText: () => string;
  check: (timeoutMs: number) => Promise<UpdateHandle | null | typeof UPDATES_NOT_CONFIGURED>;
  relaunch: () => Promise<void>;
  restoreSystemProxy: () => Promise<unknown>;
  changelog: () => Promise<unknown>;
  storage: KeyValueStorage | null;
  now: () => number;
  trackError: (source: string, error: unknown) => void;
  trackInstalled: () => void;
}

export const initialUpdateState: UpdateState = {
  status: "idle",
  failedStep: "check",
  update: null,
  currentVersion: APP_VERSION,
  releases: [],
  downloaded: 0,
  total: 0,
  errorMessage: "",
};

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Whether a check is due: none found an update in the last 24 hours. */
export function autoCheckDue(stored: string | null, now: number): boolean {
  if (stored === null) return true;
  const at = Number(stored);
  if (!Number.isFinite(at)) return true;
  return !(now - at < AUTO_CHECK_SPACING_MS && now - at >= 0);
}

export class UpdateFlow {
  private state: UpdateState = initialUpdateState;
  private readonly listeners = new Set<() => void>();
  private busy = false;
  private disposed = false;
  private autoCheck: boolean;

  constructor(
    private readonly deps: UpdateDeps,
    autoCheck = true,
  ) {
    this.autoCheck = autoCheck;
    this.writeBanner();
  }

  snapshot = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  setAutoCheck(on: boolean): void {
    if (this.autoCheck === on) return;
    this.autoCheck = on;
    this.writeBanner();
  }

  setCurrentVersion(version: string): void {
    this.set({ currentVersion: version });
  }

  async check(): Promise<void> {
    const { status, failedStep } = this.state;
    if (this.busy || status === "ready" || (status === "error" && failedStep === "restart")) return;
    if (!this.deps.inShell) {
      this.fail("check", this.deps.desktopOnlyText());
      return;
    }
    this.busy = true;
    this.set({ status: "checking", errorMessage: "", releases: [] });
    try {
      const answer = await this.deps.check(CHECK_TIMEOUT_MS);
      const found = answer === UPDATES_NOT_CONFIGURED ? null : answer;
      if (this.disposed) {
        void found?.close().catch(() => {});
        return;
      }
      const previous = this.state.update;
      if (answer === UPDATES_NOT_CONFIGURED) {
        this.set({ update: null, status: "unconfigured" });
        if (previous) this.release(previous);
        return;
      }
      this.set({
        update: found,
        status: found ? "available" : "current",
        ...(found?.currentVersion ? { currentVersion: found.currentVersion } : {}),
      });
      if (previous && previous !== found) this.release(previous);
      if (found) {
        this.store(LAST_CHECK_KEY, String(this.deps.now()));
        void this.loadReleases(found);
      }
    } catch (error) {
      this.fail("check", error);
    } finally {
      this.busy = false;
    }
  }

  /** Downloads (unless `download` is false) and installs the found update. */
  async install(download = true): Promise<void> {
    const update = this.state.update;
    if (!update || this.busy) return;
    this.busy = true;
    this.set({ errorMessage: "" });
    try {
      if (download) {
        this.set({ status: "downloading", downloaded: 0, total: 0 });
        try {
          await update.download((event) => {
            if (event.event === "Started") this.set({ total: event.contentLength ?? 0 });
            else if (event.event === "Progress") this.set({ downloaded: this.state.downloaded + event.chunkLength });
          });
        } catch (error) {
          this.fail("download", error);
          return;
        }
      }
      this.set({ status: "installing" });
      try {
        await this.deps.restoreSystemProxy();
      } catch (error) {
        this.fail("restore", error);
        return;
      }
      try {
        await update.install();
      } catch (error) {
        this.fail("install", error);
        return;
      }
      this.set({ status: "ready" });
      this.deps.trackInstalled();
    } finally {
      this.busy = false;
    }
  }

  async restart(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.set({ status: "restarting", errorMessage: "" });
    try {
      await this.deps.restoreSystemProxy();
      await this.deps.relaunch();
    } catch (error) {
      this.fail("restart", error);
    } finally {
      this.busy = false;
    }
  }

  retry(): Promise<void> {
    const { failedStep, update } = this.state;
    if (failedStep === "restart") return this.restart();
    if (failedStep === "restore") return this.install(false);
    if (failedStep === "install" || (failedStep === "download" && update)) return this.install(true);
    return this.check();
  }

  /** Whether a close request may hide the window now. */
  mayClose(): boolean {
    const { status } = this.state;
    return status !== "downloading" && status !== "installing" && status !== "restarting";
  }

  /** The view is (again) there; a development remount calls it after dispose. */
  attach(): void {
    this.disposed = false;
  }

  /** The view went away: later results are dropped and the handle released. */
  dispose(): void {
    this.disposed = true;
    const update = this.state.update;
    if (update) this.release(update);
  }

  private async loadReleases(update: UpdateHandle): Promise<void> {
    try {
      const changelog = await this.deps.changelog();
      if (this.disposed || this.state.update !== update) return;
      const running = update.currentVersion || this.state.currentVersion;
      this.set({ releases: releasesBetween(changelog, running, update.version) });
    } catch (error) {
      this.deps.trackError("app-update-changelog", error);
    }
  }

  private release(update: UpdateHandle): void {
    update.close().catch((error: unknown) => this.deps.trackError("app-update-resource-close", error));
  }

  private fail(step: UpdateStep, error: unknown): void {
    this.set({ failedStep: step, errorMessage: messageOf(error), status: "error" });
    this.deps.trackError(`app-update-${step}`, error);
  }

  private set(change: Partial<UpdateState>): void {
    if (this.disposed) return;
    const before = this.state;
    this.state = { ...before, ...change };
    if (before.status !== this.state.status || before.update !== this.state.update) this.writeBanner();
    for (const listener of this.listeners) listener();
  }

  private writeBanner(): void {
    const { status, update } = this.state;
    this.store(BANNER_KEY, status === "available" && this.autoCheck && update ? update.version : "");
  }

  private store(key: string, value: string): void {
    try {
      this.deps.storage?.setItem(key, value);
    } catch {
      // Storage refused: the value lasts for this page only.
    }
  }
}
