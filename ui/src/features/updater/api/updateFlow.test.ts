import { describe, expect, it, vi } from "vitest";
import {
  autoCheckDue,
  BANNER_KEY,
  LAST_CHECK_KEY,
  UpdateFlow,
  UPDATES_NOT_CONFIGURED,
  type DownloadEvent,
  type UpdateDeps,
  type UpdateHandle,
} from "./updateFlow";
import { compareVersions, noteBlocks, percentOf, releasesBetween } from "./releaseNotes";

function memoryStorage() {
  const values = new Map<string, string>();
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

function handle(over: Partial<UpdateHandle> = {}, calls: string[] = []): UpdateHandle {
  return {
    version: "9.9.9",
    currentVersion: "0.1.48",
    date: "2026-12-01T00:00:00Z",
    body: "- Faster",
    download: async (onEvent?: (event: DownloadEvent) => void) => {
      calls.push("download");
      onEvent?.({ event: "Started", contentLength: 200 });
      onEvent?.({ event: "Progress", chunkLength: 50 });
      onEvent?.({ event: "Progress", chunkLength: 50 });
    },
    install: async () => void calls.push("install"),
    close: async () => void calls.push("close"),
    ...over,
  };
}

function deps(over: Partial<UpdateDeps> = {}, calls: string[] = []) {
  const storage = memoryStorage();
  const d: UpdateDeps & { storage: ReturnType<typeof memoryStorage> } = {
    inShell: true,
    desktopOnlyText: () => "Updates are only available in the Brelvo desktop app.",
    check: async () => handle({}, calls),
    relaunch: async () => void calls.push("relaunch"),
    restoreSystemProxy: async () => void calls.push("restore"),
    changelog: async () => ({ "9.9.9": "- Nine", "0.1.49": "- Between", "0.1.40": "- Old" }),
    storage,
    now: () => 1_000_000,
    trackError: vi.fn(),
    trackInstalled: vi.fn(),
    ...over,
  } as UpdateDeps & { storage: ReturnType<typeof memoryStorage> };
  return d;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("UpdateFlow", () => {
  it("finds an update, stores the check time and the banner, and lists the releases between", async () => {
    const d = deps();
    const flow = new UpdateFlow(d);
    expect(d.storage.values.get(BANNER_KEY)).toBe("");
    await flow.check();
    await settle();
    const state = flow.snapshot();
    expect(state.status).toBe("available");
    expect(d.storage.values.get(BANNER_KEY)).toBe("9.9.9");
    expect(d.storage.values.get(LAST_CHECK_KEY)).toBe("1000000");
    expect(state.releases.map((r) => r.version)).toEqual(["9.9.9", "0.1.49"]);
  });

  it("says updates are not configured, releases an earlier handle and stores neither time nor banner", async () => {
    const calls: string[] = [];
    let answer: UpdateHandle | typeof UPDATES_NOT_CONFIGURED = handle({}, calls);
    const d = deps({ check: async () => answer });
    const flow = new UpdateFlow(d);
    await flow.check();
    expect(flow.snapshot().status).toBe("available");
    d.storage.values.delete(LAST_CHECK_KEY);
    answer = UPDATES_NOT_CONFIGURED;
    await flow.check();
    await settle();
    const state = flow.snapshot();
    expect(state.status).toBe("unconfigured");
    expect(state.update).toBeNull();
    expect(calls).toEqual(["close"]);
    expect(d.storage.values.get(BANNER_KEY)).toBe("");
    expect(d.storage.values.has(LAST_CHECK_KEY)).toBe(false);
    expect(d.trackError).not.toHaveBeenCalled();
  });

  it("keeps the banner empty with automatic checks off, and empties it when they go off", async () => {
    const d = deps();
    const flow = new UpdateFlow(d, false);
    await flow.check();
    expect(d.storage.values.get(BANNER_KEY)).toBe("");
    flow.setAutoCheck(true);
    expect(d.storage.values.get(BANNER_KEY)).toBe("9.9.9");
    flow.setAutoCheck(false);
    expect(d.storage.values.get(BANNER_KEY)).toBe("");
  });

  it("restores the system proxy before installing, and stops when that fails", async () => {
    const calls: string[] = [];
    const failing = deps({ restoreSystemProxy: () => Promise.reject("helper refused") }, calls);
    const flow = new UpdateFlow(failing);
    await flow.check();
    await flow.install();
    expect(calls).toEqual(["download"]);
    expect(flow.snapshot()).toMatchObject({ status: "error", failedStep: "restore", errorMessage: "helper refused" });
    expect(failing.trackError).toHaveBeenCalledWith("app-update-restore", "helper refused");

    // The retry installs the download it has, without downloading again.
    failing.restoreSystemProxy = async () => void calls.push("restore");
    await flow.retry();
    expect(calls).toEqual(["download", "restore", "install"]);
    expect(flow.snapshot().status).toBe("ready");
    expect(failing.trackInstalled).toHaveBeenCalledTimes(1);
  });

  it("counts the download and reports an install failure with its text; the retry downloads again", async () => {
    const calls: string[] = [];
    let installs = 0;
    const d = deps(
      {
        check: async () =>
          handle(
            {
              install: async () => {
                calls.push("install");
                if (installs++ === 0) throw new Error("The update's signature does not verify");
              },
            },
            calls,
          ),
      },
      calls,
    );
    const flow = new UpdateFlow(d);
    await flow.check();
    await flow.install();
    expect(flow.snapshot()).toMatchObject({
      status: "error",
      failedStep: "install",
      errorMessage: "The update's signature does not verify",
      downloaded: 100,
      total: 200,
    });
    await flow.retry();
    expect(calls).toEqual(["download", "restore", "install", "download", "restore", "install"]);
    expect(flow.snapshot().status).toBe("ready");
  });

  it("restores the system proxy before relaunching; a failure can be retried", async () => {
    const calls: string[] = [];
    let relaunches = 0;
    const d = deps(
      {
        relaunch: async () => {
          calls.push("relaunch");
          if (relaunches++ === 0) throw "exec failed";
        },
      },
      calls,
    );
    const flow = new UpdateFlow(d);
    await flow.check();
    await flow.install();
    await flow.restart();
    expect(flow.snapshot()).toMatchObject({ status: "error", failedStep: "restart" });
    await flow.check(); // ignored after an install
    expect(flow.snapshot().failedStep).toBe("restart");
    await flow.retry();
    expect(calls).toEqual(["download", "restore", "install", "restore", "relaunch", "restore", "relaunch"]);
  });

  it("fails a check outside the desktop shell with the desktop-only text", async () => {
    const flow = new UpdateFlow(deps({ inShell: false }));
    await flow.check();
    expect(flow.snapshot()).toMatchObject({
      status: "error",
      failedStep: "check",
      errorMessage: "Updates are only available in the Brelvo desktop app.",
    });
  });

  it("runs one operation at a time and keeps the window open while one runs", async () => {
    let finish: (found: UpdateHandle | null) => void = () => {};
    const check = vi.fn(() => new Promise<UpdateHandle | null>((resolve) => (finish = resolve)));
    const flow = new UpdateFlow(deps({ check }));
    const first = flow.check();
    void flow.check();
    expect(check).toHaveBeenCalledTimes(1);
    expect(flow.mayClose()).toBe(true);
    finish(null);
    await first;
    expect(flow.snapshot().status).toBe("current");
  });

  it("releases the old handle when a new check finds one, and the last one when it goes", async () => {
    const calls: string[] = [];
    const flow = new UpdateFlow(deps({}, calls));
    await flow.check();
    await flow.check();
    expect(calls).toEqual(["close"]);
    flow.dispose();
    expect(calls).toEqual(["close", "close"]);
  });
});

describe("release notes", () => {
  it("compares versions part by part", () => {
    expect(compareVersions("1.2", "1.2.0")).toBe(0);
    expect(compareVersions("v1.10", "1.9")).toBe(1);
    expect(compareVersions("1.3.0-beta", "1.3.0")).toBe(0);
  });

  it("lists the entries between the running and the new version, newest first", () => {
    const changelog = { "0.1.46": "a", "0.1.47": "b", "0.1.48": "c", "0.1.49": "d", "0.1.45": 3, "0.1.44": "  " };
    expect(releasesBetween(changelog, "0.1.46", "0.1.48").map((r) => r.version)).toEqual(["0.1.48", "0.1.47"]);
    expect(releasesBetween(null, "0.1.46", "0.1.48")).toEqual([]);
  });

  it("reads headings, lists and paragraphs", () => {
    expect(noteBlocks("## New\r\n- one\n\n* two\nplain\n#nospace")).toEqual([
      { kind: "heading", text: "New" },
      { kind: "list", items: ["one", "two"] },
      { kind: "paragraph", text: "plain" },
      { kind: "paragraph", text: "#nospace" },
    ]);
  });

  it("holds the percentage within 0..100 and is 0 without a total", () => {
    expect(percentOf(50, 200)).toBe(25);
    expect(percentOf(300, 200)).toBe(100);
    expect(percentOf(10, 0)).toBe(0);
  });

  it("checks automatically unless an update was found within a day", () => {
    expect(autoCheckDue(null, 100)).toBe(true);
    expect(autoCheckDue("junk", 100)).toBe(true);
    expect(autoCheckDue("0", 86_399_999)).toBe(false);
    expect(autoCheckDue("0", 86_400_000)).toBe(true);
  });
});
