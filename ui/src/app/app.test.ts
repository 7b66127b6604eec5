import { describe, expect, it } from "vitest";
import { markAuxWindow, readWindowKind } from "./windowKind";
import { changeConfigureSystemProxy, type SystemProxyBackend } from "../features/capture";
import { loadOnDemand } from "./onDemand";

describe("window routing", () => {
  it.each([
    ["", null],
    ["?window=", null],
    ["?window=settings", "settings"],
    ["?window=updater", "updater"],
    ["?x=1&window=updater", "updater"],
  ])("%s is the window %s", (search, kind) => {
    expect(readWindowKind(search)).toBe(kind);
  });

  it("marks only auxiliary windows' documents", () => {
    const attributes = new Map<string, string>();
    const root = {
      setAttribute: (name: string, value: string) => void attributes.set(name, value),
      removeAttribute: (name: string) => void attributes.delete(name),
    } as unknown as HTMLElement;
    markAuxWindow(root, "settings");
    expect(attributes.get("data-aux-window")).toBe("settings");
    markAuxWindow(root, null);
    expect(attributes.has("data-aux-window")).toBe(false);
  });
});

function fakeBackend(running: boolean, failing: string | null) {
  const calls: string[] = [];
  const step = (name: string) => () => {
    calls.push(name);
    return name === failing ? Promise.reject(`${name} failed`) : Promise.resolve(null);
  };
  const backend: SystemProxyBackend = {
    setAutoSystemProxy: (enabled: boolean) => step(`setAutoSystemProxy(${String(enabled)})`)(),
    status: () => {
      calls.push("status");
      return Promise.resolve({ running, host: "0.0.0.0", port: 9191, captured: 0 });
    },
    start: (port: number) => step(`start(${port})`)(),
    stop: step("stop"),
    enableSystemProxy: step("enableSystemProxy"),
    restoreSystemProxy: step("restoreSystemProxy"),
  };
  return { backend, calls };
}

describe("the automatic system-proxy switch", () => {
  it("starts the listener on the reported port before enabling, and stores the choice last", async () => {
    const { backend, calls } = fakeBackend(false, null);
    const stored: [string, string][] = [];
    const flags: boolean[] = [];
    await changeConfigureSystemProxy(true, backend, { setItem: (k, v) => void stored.push([k, v]) }, (f) =>
      flags.push(f),
    );
    expect(calls).toEqual(["status", "start(9191)", "enableSystemProxy", "setAutoSystemProxy(true)"]);
    expect(stored).toEqual([["brelvo-configure-system-proxy", "true"]]);
    expect(flags).toEqual([true]);
  });

  // A failed step never writes the preference, so it keeps whatever it was
  // (never set included); what the change did to the listener and the system
  // proxy is undone.
  it.each([
    [true, false, "enableSystemProxy", ["status", "start(9191)", "enableSystemProxy", "stop"]],
    [true, true, "enableSystemProxy", ["status", "enableSystemProxy"]],
    [true, false, "start(9191)", ["status", "start(9191)"]],
    [false, true, "restoreSystemProxy", ["restoreSystemProxy"]],
    [
      true,
      false,
      "setAutoSystemProxy(true)",
      ["status", "start(9191)", "enableSystemProxy", "setAutoSystemProxy(true)", "restoreSystemProxy", "stop"],
    ],
    [
      true,
      true,
      "setAutoSystemProxy(true)",
      ["status", "enableSystemProxy", "setAutoSystemProxy(true)", "restoreSystemProxy"],
    ],
    [false, true, "setAutoSystemProxy(false)", ["restoreSystemProxy", "setAutoSystemProxy(false)"]],
  ])("turning it %s (running %s) when %s fails", async (enabled, running, failing, expected) => {
    const { backend, calls } = fakeBackend(running, failing);
    const stored: string[] = [];
    const flags: boolean[] = [];
    const error = await changeConfigureSystemProxy(enabled, backend, { setItem: (_k, v) => void stored.push(v) }, (f) =>
      flags.push(f),
    ).catch((e: unknown) => e);
    expect(error).toBe(`${failing} failed`);
    expect(calls).toEqual(expected);
    expect(stored).toEqual([]);
    expect(flags).toEqual([]);
  });
});

describe("on-demand interfaces", () => {
  it("raises the preload error on the window and fails the caller", async () => {
    const target = new EventTarget();
    const payloads: unknown[] = [];
    target.addEventListener("vite:preloadError", (event) =>
      payloads.push((event as Event & { payload?: unknown }).payload),
    );
    const failure = new Error("Failed to fetch dynamically imported module");
    await expect(loadOnDemand(() => Promise.reject(failure), target)).rejects.toBe(failure);
    expect(payloads).toEqual([failure]);
  });

  it("raises it once when the bundler already did", async () => {
    const target = new EventTarget();
    let count = 0;
    target.addEventListener("vite:preloadError", () => count++);
    const failure = new Error("preload failed");
    const importer = () => {
      target.dispatchEvent(new Event("vite:preloadError", { cancelable: true }));
      return Promise.reject(failure);
    };
    await expect(loadOnDemand(importer, target)).rejects.toBe(failure);
    expect(count).toBe(1);
  });

  it("hands back the module when it loads", async () => {
    await expect(loadOnDemand(() => Promise.resolve({ relaunch: 1 }), new EventTarget())).resolves.toEqual({
      relaunch: 1,
    });
  });
});
