// Usage analytics: counts app starts, feature use and client errors under a
// random anonymous id and sends at most two aggregated events per 30 minutes
// through the backend's telemetry command.
//
// Only fixed words leave the page: the event names, the feature names, the
// error sources and reasons below, and a small set of entry, page and result
// values. A value outside them is dropped, so typed text (search queries,
// saved-query names), URLs, hosts, paths and exception texts are never sent.
// With no project key (the build's VITE_BRELVO_ANALYTICS_KEY, empty by
// default) analytics never starts, whatever the user's consent says.
import { backend } from "./client";
import { appVersion, inShell } from "../shell";

export const TELEMETRY_ID_KEY = "brelvo-telemetry-id";
export const TELEMETRY_RATE_KEY = "brelvo-telemetry-rate-limit";
export const PREFERENCES_KEY = "brelvo-preferences";
export const WINDOW_MS = 1_800_000;
export const SENDS_PER_WINDOW = 2;
export const DELIVERY_WARNING = "Brelvo telemetry delivery failed; retrying in the next window";

export const EVENT_NAMES = ["app_started", "feature_used", "client_error"] as const;
export type AnalyticsEventName = (typeof EVENT_NAMES)[number];

export const FEATURES = [
  "app-update",
  "certificate",
  "websocket-export",
  "rules",
  "analytics-toggle",
  "compose",
  "har",
  "saved-query-save",
  "system-proxy-enable",
  "no-caching-toggle",
  "no-caching-scope",
  "passthrough-toggle",
  "passthrough-scope",
  "capture-start",
  "capture-stop",
  "har-open",
  "flow-delete",
  "repeat",
  "system-proxy-restore",
  "traffic-clear",
  "flow-meta-save",
] as const;
export type AnalyticsFeature = (typeof FEATURES)[number];

export const ERROR_SOURCES = [
  "window-error",
  "unhandled-rejection",
  "ui-root",
  "inspector-boundary",
  "open-aux-window",
  "app-update-check",
  "app-update-download",
  "app-update-install",
  "app-update-restore",
  "app-update-restart",
  "app-update-resource-close",
  "app-update-changelog",
  "app-update-menu-listener",
  "websocket-export",
  "breakpoint-action",
  "window-theme",
  "preferences-load",
  "recent-actions-load",
  "favorites-load",
  "system-proxy-enable",
  "system-proxy-toggle",
  "no-caching-commit",
  "passthrough-commit",
  "query-error",
  "app-menu-listener",
  "backend-action",
] as const;
export type ErrorSource = (typeof ERROR_SOURCES)[number];

/** The only messages a client error may carry. */
export const ERROR_REASONS = [
  "Root element not found",
  "Invalid local preferences",
  "Invalid recent actions",
  "Invalid saved favorites",
  "Invalid search query",
  "Backend refused the request",
  "Unknown error",
  // The kind of a script error, never its text.
  "Error",
  "TypeError",
  "RangeError",
  "ReferenceError",
  "SyntaxError",
  "URIError",
  "EvalError",
  "AggregateError",
  "AbortError",
  "TimeoutError",
  "NetworkError",
  "NotAllowedError",
  "QuotaExceededError",
  "SecurityError",
  "InvalidStateError",
  "DataCloneError",
] as const;
export type ErrorReason = (typeof ERROR_REASONS)[number];

// The fixed reason of the sources that have one.
const SOURCE_REASONS: Partial<Record<ErrorSource, ErrorReason>> = {
  "ui-root": "Root element not found",
  "preferences-load": "Invalid local preferences",
  "recent-actions-load": "Invalid recent actions",
  "favorites-load": "Invalid saved favorites",
  "query-error": "Invalid search query",
};

const ENTRIES = new Set([
  "install",
  "mac",
  "ios",
  "android",
  "java",
  "development",
  "firefox",
  "custom",
  "export",
  "reset",
  "inspector",
  "create",
  "edit",
  "toggle",
  "delete",
  "preferences",
  "from-flow",
  "manual",
  "import",
  "export-selected",
  "capture-start",
  "toolbar",
  "all",
  "only",
  "command-palette",
  "selected-session",
  "context-menu",
]);
const PAGES = new Set([
  "main",
  "settings",
  "updater",
  "mac",
  "ios",
  "android",
  "java",
  "development",
  "firefox",
  "custom",
  "export",
  "reset",
]);
const RESULTS = new Set(["success", "error", "crash"]);
const ALLOWED_KEYS = ["app_version", "page", "feature", "entry", "result", "source", "message", "count"] as const;
const VERSION_RE = /^[0-9A-Za-z][0-9A-Za-z.+-]{0,39}$/;
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export type AnalyticsProperties = Record<string, unknown>;

function fixedWord(key: string, value: unknown): string | number | undefined {
  switch (key) {
    case "feature":
      return typeof value === "string" && (FEATURES as readonly string[]).includes(value) ? value : undefined;
    case "source":
      return typeof value === "string" && (ERROR_SOURCES as readonly string[]).includes(value) ? value : undefined;
    case "message":
      return typeof value === "string" && (ERROR_REASONS as readonly string[]).includes(value) ? value : undefined;
    case "entry":
      return typeof value === "string" && ENTRIES.has(value) ? value : undefined;
    case "page":
      return typeof value === "string" && PAGES.has(value) ? value : undefined;
    case "result":
      return typeof value === "string" && RESULTS.has(value) ? value : undefined;
    case "app_version":
      return typeof value === "string" && (VERSION_RE.test(value) || value === "unknown") ? value : undefined;
    case "count":
      return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : undefined;
    default:
      return undefined;
  }
}

/**
 * The properties that may leave the page, in the caller's key order: allowed
 * keys with fixed values only.
 */
export function safeProperties(properties: AnalyticsProperties = {}): Record<string, string | number> {
  const out: Record<string, string | number> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (!(ALLOWED_KEYS as readonly string[]).includes(key)) continue;
    const word = fixedWord(key, value);
    if (word !== undefined) out[key] = word;
  }
  return out;
}

/** The fixed reason for a failure: the source's own, or the kind of the error. */
export function errorReason(source: string, error: unknown): ErrorReason {
  const fixed = SOURCE_REASONS[source as ErrorSource];
  if (fixed) return fixed;
  if (error === null || error === undefined) return "Unknown error";
  // A backend or shell refusal arrives as its text, which may name paths,
  // hosts or URLs; only the fact is counted.
  if (typeof error === "string") return "Backend refused the request";
  if (typeof error === "object" && typeof (error as { name?: unknown }).name === "string") {
    const name = (error as { name: string }).name;
    if ((ERROR_REASONS as readonly string[]).includes(name)) return name as ErrorReason;
    return "Error";
  }
  return "Unknown error";
}

/** Storage as analytics uses it; failures throw and are caught. */
export interface AnalyticsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AnalyticsDeps {
  projectKey: string;
  inShell: boolean;
  storage: AnalyticsStorage | null;
  send: (apiKey: string, distinctId: string, event: string, properties: Record<string, unknown>) => Promise<unknown>;
  appVersion: () => Promise<string>;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  randomId: () => string;
  /** The window whose errors, rejections and storage changes are watched. */
  target: Pick<Window, "addEventListener"> | null;
  warn: (text: string) => void;
}

interface QueueEntry {
  eventName: AnalyticsEventName;
  properties: Record<string, string | number>;
  count: number;
}

export interface TrackErrorOptions {
  result?: "error" | "crash";
  /** A fixed reason instead of the error's kind. */
  reason?: ErrorReason;
}

export function createAnalytics(deps: AnalyticsDeps) {
  let started = false;
  let cachedId: string | null = null;
  let override: boolean | null = null;
  const queue = new Map<string, QueueEntry>();
  let timer: unknown = null;
  let flushing = false;

  function read(key: string): string | null {
    try {
      return deps.storage ? deps.storage.getItem(key) : null;
    } catch {
      return null;
    }
  }
  function write(key: string, value: string): boolean {
    try {
      if (!deps.storage) return false;
      deps.storage.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  }

  function enabled(): boolean {
    if (override !== null) return override;
    const text = read(PREFERENCES_KEY);
    if (text === null) return true;
    try {
      const prefs = JSON.parse(text) as unknown;
      if (prefs && typeof prefs === "object" && (prefs as { telemetryEnabled?: unknown }).telemetryEnabled === false) {
        return false;
      }
      return true;
    } catch {
      return true;
    }
  }

  function anonymousId(): string {
    if (cachedId) return cachedId;
    const stored = read(TELEMETRY_ID_KEY);
    if (stored && UUID_RE.test(stored)) {
      cachedId = stored;
      return stored;
    }
    const fresh = deps.randomId().toLowerCase();
    write(TELEMETRY_ID_KEY, fresh);
    cachedId = fresh;
    return fresh;
  }

  function rateWindow(): { windowStart: number; sent: number } {
    const now = deps.now();
    try {
      const parsed = JSON.parse(read(TELEMETRY_RATE_KEY) ?? "{}") as unknown;
      const o = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
      const windowStart = typeof o.windowStart === "number" ? o.windowStart : now;
      const sent = typeof o.sent === "number" ? o.sent : 0;
      if (now - windowStart >= WINDOW_MS) return { windowStart: now, sent: 0 };
      return { windowStart, sent };
    } catch {
      return { windowStart: now, sent: 0 };
    }
  }

  function recordSend(): void {
    const w = rateWindow();
    write(TELEMETRY_RATE_KEY, JSON.stringify({ windowStart: w.windowStart, sent: w.sent + 1 }));
  }

  function dropQueue(): void {
    queue.clear();
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  }

  function scheduleFlush(): void {
    if (timer !== null || flushing) return;
    const w = rateWindow();
    const delay = Math.max(0, WINDOW_MS - (deps.now() - w.windowStart));
    timer = deps.setTimer(() => void flush(), delay);
  }

  async function flush(): Promise<void> {
    timer = null;
    if (flushing || queue.size === 0 || !started || !enabled()) return;
    flushing = true;
    try {
      for (const [key, entry] of Array.from(queue)) {
        if (!enabled() || rateWindow().sent >= SENDS_PER_WINDOW) break;
        const n = entry.count;
        recordSend();
        try {
          await deps.send(deps.projectKey, anonymousId(), entry.eventName, { ...entry.properties, count: n });
          if (queue.get(key) === entry) {
            entry.count -= n;
            if (entry.count <= 0) queue.delete(key);
          }
        } catch {
          deps.warn(DELIVERY_WARNING);
        }
      }
    } finally {
      flushing = false;
      if (queue.size > 0 && enabled()) scheduleFlush();
    }
  }

  function trackEvent(eventName: AnalyticsEventName, properties: AnalyticsProperties = {}): void {
    if (!started || !enabled()) return;
    if (!(EVENT_NAMES as readonly string[]).includes(eventName)) return;
    const filtered = safeProperties(properties);
    delete filtered.count;
    const key = `${eventName}:${JSON.stringify(filtered)}`;
    const entry = queue.get(key);
    if (entry) entry.count += 1;
    else queue.set(key, { eventName, properties: filtered, count: 1 });
    scheduleFlush();
  }

  function trackFeature(feature: AnalyticsFeature, properties: AnalyticsProperties = {}): void {
    trackEvent("feature_used", { feature, ...properties });
  }

  function trackError(source: ErrorSource, error?: unknown, options: TrackErrorOptions = {}): void {
    const reason = options.reason ?? errorReason(source, error);
    trackEvent("client_error", { source, message: reason, result: options.result ?? "error" });
  }

  function initAnalytics(sendStart = true): void {
    if (started || !deps.projectKey || !deps.inShell) return;
    started = true;
    deps.target?.addEventListener("error", (event: Event) => {
      trackError("window-error", (event as ErrorEvent).error ?? new Error("window error"), { result: "crash" });
    });
    deps.target?.addEventListener("unhandledrejection", (event: Event) => {
      const reason = (event as PromiseRejectionEvent).reason as unknown;
      trackError("unhandled-rejection", reason instanceof Error ? reason : new Error("rejection"), { result: "crash" });
    });
    deps.target?.addEventListener("storage", (event: Event) => {
      if ((event as StorageEvent).key === PREFERENCES_KEY && !enabled()) dropQueue();
    });
    if (enabled() && sendStart) {
      void deps
        .appVersion()
        .catch(() => "unknown")
        .then((version) => trackEvent("app_started", { app_version: version }));
    }
  }

  function setAnalyticsEnabled(value: boolean): void {
    try {
      const text = deps.storage ? deps.storage.getItem(PREFERENCES_KEY) : null;
      const parsed = JSON.parse(text ?? "{}") as unknown;
      const prefs =
        parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
      prefs.telemetryEnabled = value;
      if (!deps.storage) throw new Error("no storage");
      deps.storage.setItem(PREFERENCES_KEY, JSON.stringify(prefs));
      override = null;
    } catch {
      override = value;
    }
    if (!value) dropQueue();
  }

  return {
    initAnalytics,
    trackEvent,
    trackFeature,
    trackError,
    analyticsEnabled: enabled,
    setAnalyticsEnabled,
    /** What is counted and not yet sent (tests). */
    pending: () => Array.from(queue.values()).map((e) => ({ ...e, properties: { ...e.properties } })),
  };
}

export type Analytics = ReturnType<typeof createAnalytics>;

/** The build's project key; empty unless the build sets it. */
export const ANALYTICS_PROJECT_KEY: string =
  (import.meta.env.VITE_BRELVO_ANALYTICS_KEY as string | undefined)?.trim() ?? "";

function browserStorage(): AnalyticsStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

const pageAnalytics = createAnalytics({
  projectKey: ANALYTICS_PROJECT_KEY,
  inShell,
  storage: browserStorage(),
  send: (apiKey, distinctId, event, properties) => backend.sendTelemetry(apiKey, distinctId, event, properties),
  appVersion,
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  randomId: () => crypto.randomUUID(),
  target: typeof window === "undefined" ? null : window,
  warn: (text) => console.warn(text),
});

export const initAnalytics = pageAnalytics.initAnalytics;
export const trackEvent = pageAnalytics.trackEvent;
export const trackFeature = pageAnalytics.trackFeature;
export const trackError = pageAnalytics.trackError;
export const analyticsEnabled = pageAnalytics.analyticsEnabled;
export const setAnalyticsEnabled = pageAnalytics.setAnalyticsEnabled;
