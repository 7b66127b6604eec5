import { describe, expect, it } from "vitest";
import { createAnalytics, errorReason, safeProperties, WINDOW_MS, type AnalyticsDeps } from "./analytics";

const KEY = "phc_" + "a".repeat(44);
const ID = "0b6f1d2e-9c1a-4d7e-8f00-123456789abc";

function harness(overrides: Partial<AnalyticsDeps> = {}) {
  const store = new Map<string, string>();
  const sends: { apiKey: string; distinctId: string; event: string; properties: Record<string, unknown> }[] = [];
  const timers: { run: () => void; at: number }[] = [];
  const listeners = new Map<string, (event: Event) => void>();
  let now = 10_000_000;
  const deps: AnalyticsDeps = {
    projectKey: KEY,
    inShell: true,
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
    send: (apiKey, distinctId, event, properties) => {
      sends.push({ apiKey, distinctId, event, properties });
      return Promise.resolve(null);
    },
    appVersion: () => Promise.resolve("0.1.48"),
    now: () => now,
    setTimer: (run, ms) => {
      const timer = { run, at: now + ms };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      const i = timers.indexOf(handle as (typeof timers)[number]);
      if (i >= 0) timers.splice(i, 1);
    },
    randomId: () => ID,
    target: { addEventListener: (type: string, fn: (event: Event) => void) => void listeners.set(type, fn) } as never,
    warn: () => {},
    ...overrides,
  };
  const analytics = createAnalytics(deps);
  // Runs the due timers, then lets their sends settle.
  const advance = async (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.run();
    }
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { analytics, sends, store, listeners, timers, advance };
}

describe("analytics", () => {
  it.each([
    ["no project key", { projectKey: "" }],
    ["outside the shell", { inShell: false }],
  ])("counts and hooks nothing with %s", async (_name, overrides) => {
    const h = harness(overrides);
    h.analytics.initAnalytics(true);
    h.analytics.trackFeature("repeat", { entry: "inspector", result: "success" });
    h.store.set("brelvo-preferences", JSON.stringify({ telemetryEnabled: true }));
    await h.advance(WINDOW_MS * 3);
    expect(h.analytics.pending()).toEqual([]);
    expect(h.sends).toEqual([]);
    expect(h.listeners.size).toBe(0);
  });

  it("sends ten identical uses once, with their count, at the end of the window", async () => {
    const h = harness();
    h.analytics.initAnalytics(false);
    for (let i = 0; i < 10; i++) h.analytics.trackFeature("repeat", { entry: "inspector", result: "success" });
    await h.advance(WINDOW_MS - 1);
    expect(h.sends).toEqual([]);
    await h.advance(1);
    expect(h.sends).toEqual([
      {
        apiKey: KEY,
        distinctId: ID,
        event: "feature_used",
        properties: { feature: "repeat", entry: "inspector", result: "success", count: 10 },
      },
    ]);
  });

  it("sends two entries per window and the third in the next", async () => {
    const h = harness();
    h.analytics.initAnalytics(false);
    h.analytics.trackFeature("har", { entry: "import", result: "success" });
    h.analytics.trackFeature("har", { entry: "export", result: "success" });
    h.analytics.trackFeature("har", { result: "success", entry: "import" }); // another key order
    await h.advance(WINDOW_MS);
    expect(h.sends).toHaveLength(2);
    await h.advance(WINDOW_MS);
    expect(h.sends).toHaveLength(3);
    expect(h.sends[2].properties).toEqual({ feature: "har", result: "success", entry: "import", count: 1 });
  });

  it.each([
    [
      "a URL, a path and a caller's count",
      { entry: "inspector", url: "https://a.example/x", path: "/x", count: 99 },
      { feature: "repeat", entry: "inspector" },
    ],
    ["a saved query's name as entry", { entry: "host:secret.example" }, { feature: "repeat" }],
    ["a feature name outside the list", { feature: "typed words" }, {}],
    ["a free-text result", { result: "it failed at /Users/me" }, { feature: "repeat" }],
  ])("drops %s", (_name, given, kept) => {
    const h = harness();
    h.analytics.initAnalytics(false);
    h.analytics.trackFeature("repeat", given);
    expect(h.analytics.pending()[0].properties).toEqual(kept);
  });

  it.each([
    ["backend-action", "Cannot read /Users/me/private.har: denied", "Backend refused the request"],
    ["backend-action", new TypeError("fetch https://secret.example/a failed"), "TypeError"],
    ["inspector-boundary", Object.assign(new Error("x"), { name: "https://secret.example" }), "Error"],
    ["backend-action", null, "Unknown error"],
    ["query-error", "host:secret.example, unknown key", "Invalid search query"],
    ["preferences-load", new SyntaxError("Unexpected token"), "Invalid local preferences"],
  ])("reports a %s error as a fixed reason", (source, error, reason) => {
    expect(errorReason(source, error)).toBe(reason);
    const h = harness();
    h.analytics.initAnalytics(false);
    h.analytics.trackError(source as never, error);
    expect(h.analytics.pending()[0].properties).toEqual({ source, message: reason, result: "error" });
  });

  it("never lets a message that is not a fixed reason through", () => {
    expect(safeProperties({ message: "Cannot read /etc/passwd", source: "made-up", page: "settings" })).toEqual({
      page: "settings",
    });
  });

  it("reports the start once, with the version, and hooks window errors", async () => {
    const h = harness();
    h.analytics.initAnalytics(true);
    h.analytics.initAnalytics(true);
    await h.advance(0);
    h.listeners.get("error")!({ error: new Error("boom at https://x.example") } as never);
    expect(h.analytics.pending().map((e) => e.properties)).toEqual([
      { app_version: "0.1.48" },
      { source: "window-error", message: "Error", result: "crash" },
    ]);
  });

  it("drops the queue when another window switches analytics off", async () => {
    const h = harness();
    h.analytics.initAnalytics(false);
    h.analytics.trackFeature("repeat", { entry: "inspector" });
    h.store.set("brelvo-preferences", JSON.stringify({ telemetryEnabled: false }));
    h.listeners.get("storage")!({ key: "brelvo-preferences" } as never);
    h.analytics.trackFeature("repeat", { entry: "inspector" });
    await h.advance(WINDOW_MS * 2);
    expect(h.analytics.pending()).toEqual([]);
    expect(h.sends).toEqual([]);
  });

  it("replaces a stored id that is not a UUID", async () => {
    const h = harness();
    h.store.set("brelvo-telemetry-id", "not-a-uuid");
    h.analytics.initAnalytics(false);
    h.analytics.trackFeature("repeat", {});
    await h.advance(WINDOW_MS);
    expect(h.sends[0].distinctId).toBe(ID);
    expect(h.store.get("brelvo-telemetry-id")).toBe(ID);
  });
});
