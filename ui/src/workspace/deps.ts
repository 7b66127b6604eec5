// What the workspace takes from the page's other modules, in one place.
// Interim stand-ins live here until the owning module exports them.

export type HeaderPair = [string, string];
export type RuleHit = { id: string; name: string; kind: string; action: string };
export interface Flow {
  id: string;
  method: string;
  scheme: string;
  host: string;
  port: number;
  path: string;
  status?: number | null;
  startedAt: number;
  durationMs?: number | null;
  requestSize: number;
  responseSize: number;
  requestHeaders: HeaderPair[];
  responseHeaders: HeaderPair[];
  requestBody: string;
  responseBody: string;
  requestBodyBase64?: string;
  responseBodyBase64?: string;
  error?: string | null;
  websocket: boolean;
  origin?: string;
  ruleHits?: RuleHit[];
  flag?: string;
  comment?: string;
  clientAlpn?: string[];
  connectionId?: string;
  seq?: number;
}
export type FlowList = { flows: Flow[]; errors: unknown };
export type ProxyStatus = { running: boolean; host: string; port: number; captured: number };
export type NoCachingConfig = { enabled: boolean; mode: "all" | "only"; domains: string[] };
export type PassthroughConfig = { enabled: boolean; domains: string[] };
export type ClientApp = { name: string; icon: string | null };
export type ComposeRequest = { method: string; url: string; headers: HeaderPair[]; body?: string };
export type Rule = { id: string; name: string; kind: string; pattern: string; target: string; enabled: boolean };

// ---- shell bridge --------------------------------------------------------

type ShellBridge = {
  invoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  listen?: (event: string, handler: (payload: unknown) => void) => () => void;
};

function bridge(): ShellBridge | undefined {
  return (globalThis as { __BRELVO_SHELL__?: ShellBridge }).__BRELVO_SHELL__;
}

export const previewMode = typeof window === "undefined" || !bridge();

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b?.invoke) return Promise.reject(new Error(`${cmd} needs the desktop runtime`));
  return b.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a shell event; the returned function ends the subscription.
export function listenShellEvent(event: string, handler: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b?.listen) return () => {};
  return b.listen(event, handler);
}

export const backend = {
  status: () => call<ProxyStatus>("proxy_status"),
  start: (port: number) => call<null>("start_proxy", { port }),
  stop: () => call<null>("stop_proxy"),
  enableSystemProxy: () => call<null>("enable_system_proxy"),
  restoreSystemProxy: () => call<null>("restore_system_proxy"),
  autoSystemProxy: () => call<boolean | null>("get_auto_system_proxy"),
  setAutoSystemProxy: (enabled: boolean) => call<null>("set_auto_system_proxy", { enabled }),
  flowSummaries: (query: string) => call<FlowList>("list_flow_summaries", { query }),
  flowDetail: (id: string) => call<Flow | null>("get_flow", { id }),
  clear: () => call<null>("clear_flows"),
  deleteFlow: (id: string) => call<null>("delete_flow", { id }),
  setFlowMeta: (id: string, flag: string | null, comment: string) => call<null>("set_flow_meta", { id, flag, comment }),
  repeat: (id: string) => call<null>("repeat_flow", { id }),
  clientApps: (ids: string[]) => call<Record<string, ClientApp>>("list_client_apps", { ids }),
  noCachingConfig: () => call<NoCachingConfig>("get_no_caching_config"),
  setNoCachingConfig: (cfg: NoCachingConfig) => call<null>("set_no_caching_config", { cfg }),
  passthrough: () => call<PassthroughConfig>("get_passthrough"),
  setPassthrough: (enabled: boolean, domains: string[]) => call<null>("set_passthrough", { enabled, domains }),
};

export function openAuxWindow(label: "settings" | "updater"): void {
  call("open_aux_window", { label }).catch((error) => trackError("open-aux-window", error));
}

// ---- analytics -----------------------------------------------------------

export function trackFeature(_name: string, _props: Record<string, string> = {}): void {}
export function trackError(_source: string, _error: unknown, _props: Record<string, string> = {}): void {}

// ---- keyed texts -----------------------------------------------------------

const english: Record<string, string> = {
  start: "Start",
  stop: "Stop",
  working: "Working…",
  listenerActive: "Listener active",
  listenerStopped: "Listener stopped",
  showFilters: "Show filters",
  hideFilters: "Hide filters",
  inspector: "Inspector",
  collapseInspector: "Collapse inspector",
  passthroughDomains: "Passthrough domains",
  passthroughWhitelist: "Passthrough domain whitelist",
  on: "On",
  off: "Off",
  save: "Save",
  close: "Close",
  passthroughWarning:
    "For domains listed here, rules, breakpoints, and the Inspector stop working. Traffic is relayed without decryption, so message bytes are not visible.",
  passthroughAlpn:
    "clientAlpn records the protocol list declared by each CONNECT client in its TLS ClientHello (h2 / http/1.1).",
  domainsPlaceholder: "one domain per line\nexample.com\napi.example.com",
  domainsOnePerLine: "Domains, one per line",
  noCachingScope: "No Caching scope",
  noCachingSummary: "Strips condition headers upstream so servers return fresh responses.",
  cachingDetails: "Details",
  noCachingWarning:
    "Removes upstream condition headers (If-None-Match / If-Modified-Since / If-Range / …) and sets Cache-Control/Pragma to no-cache. The final status is determined by the server.",
  allDomains: "All domains",
  selectedDomains: "Selected domains",
  allDomainsHelp: "All-domain mode applies to every host and ignores the domain list below.",
};

export type Translate = (key: string, vars?: Record<string, string | number>) => string;

export function useI18n(): { t: Translate; locale: string } {
  return { t: (key) => english[key] ?? key, locale: "en" };
}

export * from "./depsLib";
