import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPreferences, loadPreferences, watchPreferences } from "./appearance.ts";
import { configurePreferencesPlatform, type PreferencesPlatform } from "./platform.ts";
import { defaultPreferences, PREFERENCES_STORAGE_KEY, type Preferences } from "./preferences.ts";

// A root element, local storage and window events: what this module
// touches of the page.
function fakePage() {
  const attributes = new Map<string, string>();
  const root = {
    style: { colorScheme: "" },
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    removeAttribute: (name: string) => attributes.delete(name),
  };
  const stored = new Map<string, string>();
  const storage = {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => stored.set(key, value),
  };
  const listeners = new Map<string, (event: unknown) => void>();
  const canvasContext = {
    fillStyle: "#000000",
    fillRect: () => undefined,
    getImageData: () => ({ data: [245, 245, 245, 255] }),
  };
  vi.stubGlobal("document", {
    documentElement: root,
    createElement: () => ({ getContext: () => canvasContext }),
  });
  vi.stubGlobal("getComputedStyle", () => ({ getPropertyValue: () => " oklch(96.1% 0 0) " }));
  vi.stubGlobal("localStorage", storage);
  vi.stubGlobal("window", {
    addEventListener: (type: string, listener: (event: unknown) => void) => listeners.set(type, listener),
    removeEventListener: (type: string) => listeners.delete(type),
  });
  return { attributes, root, stored, storage, listeners };
}

function fakePlatform(inShell: boolean) {
  const calls: string[] = [];
  const platform: PreferencesPlatform = {
    isDesktopShell: () => inShell,
    setWindowTheme: async (theme) => void calls.push(`theme ${theme}`),
    syncWindowAppearance: async (theme) => void calls.push(`appearance ${theme}`),
    setWindowBackground: async (rgba) => void calls.push(`background ${rgba.join(",")}`),
    trackError: (source, error, result) => void calls.push(`error ${source} ${(error as Error).message} ${result}`),
  };
  configurePreferencesPlatform(platform);
  return calls;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const prefs = (changed: Partial<Preferences>): Preferences => ({ ...defaultPreferences, ...changed });

describe("applyPreferences", () => {
  let page: ReturnType<typeof fakePage>;
  beforeEach(() => {
    page = fakePage();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("sets the root attributes and the dark theme, and nothing else in a browser", async () => {
    const calls = fakePlatform(false);
    applyPreferences(prefs({ theme: "dark", fontSize: "14", alternateRows: true }));
    expect(Object.fromEntries(page.attributes)).toEqual({
      "data-brelvo-font-size": "14",
      "data-brelvo-tab-width": "2",
      "data-brelvo-monospace": "true",
      "data-brelvo-wrap": "true",
      "data-brelvo-alternate-rows": "true",
      "data-theme": "dark",
    });
    expect(page.root.style.colorScheme).toBe("dark");
    await settle();
    expect(calls).toEqual([]);
  });

  it("follows the system again: no data-theme, both schemes, and the window told to follow", async () => {
    const calls = fakePlatform(true);
    applyPreferences(prefs({ theme: "dark" }));
    await settle();
    calls.length = 0;
    applyPreferences(prefs({ theme: "system" }));
    expect(page.attributes.has("data-theme")).toBe(false);
    expect(page.root.style.colorScheme).toBe("light dark");
    await settle();
    expect(calls).toEqual(["theme null", "appearance null", "background 245,245,245,255"]);
  });

  it("records one window-theme error and skips the rest of the chain on a failure", async () => {
    const calls = fakePlatform(true);
    configurePreferencesPlatform({
      syncWindowAppearance: async () => {
        throw new Error("refused");
      },
    });
    applyPreferences(prefs({ theme: "light" }));
    await settle();
    expect(calls).toEqual(["theme light", "error window-theme refused error"]);
    expect(page.attributes.get("data-theme")).toBe("light");
  });
});

describe("loadPreferences and watchPreferences", () => {
  let page: ReturnType<typeof fakePage>;
  beforeEach(() => {
    page = fakePage();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("records the preferences-load error for unreadable JSON and keeps the stored text", () => {
    const calls = fakePlatform(false);
    page.stored.set(PREFERENCES_STORAGE_KEY, "{broken");
    expect(loadPreferences()).toEqual(defaultPreferences);
    expect(calls).toEqual(["error preferences-load Invalid local preferences error"]);
    expect(page.stored.get(PREFERENCES_STORAGE_KEY)).toBe("{broken");
  });

  it("applies another window's write at once, and only for its own key unless asked", () => {
    fakePlatform(false);
    const seen: string[] = [];
    const stop = watchPreferences((p) => seen.push(p.theme));
    expect(page.attributes.has("data-theme")).toBe(false);

    page.stored.set(PREFERENCES_STORAGE_KEY, '{"theme":"dark"}');
    page.listeners.get("storage")?.({ key: "brelvo-language", storageArea: page.storage });
    expect(page.attributes.has("data-theme")).toBe(false);
    page.listeners.get("storage")?.({ key: PREFERENCES_STORAGE_KEY, storageArea: page.storage });
    expect(page.attributes.get("data-theme")).toBe("dark");
    expect(seen).toEqual(["system", "dark"]);

    stop();
    expect(page.listeners.has("storage")).toBe(false);
  });

  it("re-reads on any key for the auxiliary windows", () => {
    fakePlatform(false);
    const stop = watchPreferences(() => undefined, { anyStorageKey: true });
    page.stored.set(PREFERENCES_STORAGE_KEY, '{"theme":"light"}');
    page.listeners.get("storage")?.({ key: "brelvo-configure-system-proxy", storageArea: page.storage });
    expect(page.attributes.get("data-theme")).toBe("light");
    stop();
  });
});
