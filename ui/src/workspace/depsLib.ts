// Interim stand-ins for the pure helpers the workspace uses, until the
// shared library exports them (deps.ts re-exports whichever is current).
import type { ComposeRequest, Flow, HeaderPair, Rule, RuleHit, ClientApp } from "./deps";

const defaultPorts: Record<string, number> = { http: 80, https: 443, ws: 80, wss: 443 };

export function flowUrl(flow: Pick<Flow, "scheme" | "host" | "port" | "path">): string {
  const port = defaultPorts[flow.scheme.toLowerCase()] === flow.port ? "" : `:${flow.port}`;
  const path = flow.path.startsWith("/") ? flow.path : "";
  return `${flow.scheme}://${flow.host}${port}${path}`;
}

export function sizeText(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

export function durationText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "Pending";
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

export function timeOfDay(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
}

export function protocolLabel(flow: Flow): string {
  if (flow.websocket) return "WS";
  if (flow.clientAlpn && flow.clientAlpn.length > 0) return flow.clientAlpn[0];
  return flow.method === "CONNECT" ? "CONNECT" : "HTTP/1.1";
}

export function flowName(flow: Pick<Flow, "path" | "host">): string {
  const bare = flow.path.split(/[?#]/)[0].replace(/\/+$/, "");
  const segment = bare.slice(bare.lastIndexOf("/") + 1);
  if (!segment) return flow.host;
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function headerValues(headers: HeaderPair[], name: string): string {
  return headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v).join("; ");
}

export function originLabel(flow: Pick<Flow, "origin">): string | undefined {
  const labels: Record<string, string> = { live: "Captured", replay: "Replay", compose: "Compose", import: "HAR", passthrough: "Passthrough" };
  return labels[flow.origin ?? "live"];
}

export function statusTone(status: number | null | undefined): "ok" | "warn" | "bad" | "muted" {
  if (!status) return "muted";
  return status < 300 ? "ok" : status < 400 ? "warn" : "bad";
}

function firstHeader(flow: Flow, name: string): string | undefined {
  return [...flow.requestHeaders, ...flow.responseHeaders].find(([n]) => n.toLowerCase() === name)?.[1];
}

export function contentCategory(flow: Flow): string {
  const ct = (firstHeader(flow, "content-type") ?? "").toLowerCase().split(";")[0].trim();
  const jsonPath = /\.json($|\?)/i.test(flow.path);
  if (ct.includes("json") || jsonPath) return "JSON";
  if (ct.includes("html")) return "Documents";
  if (ct.includes("javascript")) return "Scripts";
  if (ct.includes("css")) return "Stylesheets";
  if (ct.startsWith("image/")) return "Images";
  if (ct.startsWith("font/") || ct.includes("font")) return "Fonts";
  if (ct.startsWith("audio/") || ct.startsWith("video/")) return "Media";
  if (ct.includes("xml")) return "XML";
  if (ct.startsWith("text/") || ct.includes("x-www-form-urlencoded")) return "Text";
  return "Other";
}

const flagColors = ["red", "orange", "yellow", "green", "blue", "purple", "gray"];
export function flagClassName(flag: string | null | undefined): string | undefined {
  return flag && flagColors.includes(flag) ? `flag-${flag}` : undefined;
}
export function hasNote(flow: Pick<Flow, "comment">): boolean {
  return (flow.comment ?? "").trim() !== "";
}

export function columnValue(id: string, flow: Flow): string | number | null | undefined {
  switch (id) {
    case "seq": return flow.seq ?? 0;
    case "name": return flowName(flow);
    case "path": return flow.path;
    case "host": return flowUrl(flow);
    case "method": return flow.method;
    case "status": return flow.status;
    case "port": return flow.port;
    case "protocol": return protocolLabel(flow);
    case "scheme": return flow.scheme || undefined;
    case "domain": return flow.host;
    case "type": return contentCategory(flow);
    case "origin": return originLabel(flow);
    case "cookie": return headerValues(flow.requestHeaders, "cookie") || undefined;
    case "setCookie": return headerValues(flow.responseHeaders, "set-cookie") || undefined;
    case "requestSize": return flow.requestSize;
    case "size": return flow.responseSize;
    case "time": return flow.durationMs;
    case "started": return flow.startedAt;
    case "rules": return flow.ruleHits?.length ?? 0;
    default: return flow.startedAt;
  }
}

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName) || el.isContentEditable === true;
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand("copy");
    } catch {
      // Nothing else to try.
    }
    area.remove();
  }
}

export function countAndRank(values: string[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]);
}

export function appNameOf(flow: Flow, apps: Record<string, ClientApp>): string {
  const name = flow.connectionId ? apps[flow.connectionId]?.name : undefined;
  return name ? name : "Unknown App";
}

export type SidebarFilter = { kind: "all" | "saved" } | { kind: "app" | "domain" | "method" | "type"; value: string };
export function sidebarFilterKey(filter: SidebarFilter): string {
  return "value" in filter ? `${filter.kind}:${filter.value}` : filter.kind;
}

// ---- columns ---------------------------------------------------------------

export type ColumnDef = {
  id: string; label: string; menuLabel: string; defaultWidth: number; minWidth: number;
  maxWidth?: number; hideBelow?: number; required?: boolean;
};
const col = (id: string, label: string, menuLabel: string, defaultWidth: number, minWidth: number, maxWidth?: number, hideBelow?: number, required?: boolean): ColumnDef =>
  ({ id, label, menuLabel, defaultWidth, minWidth, maxWidth, hideBelow, required });
export const tableColumns: ColumnDef[] = [
  col("seq", "#", "序号", 56, 44, 120),
  col("name", "Name", "名称", 150, 90, 360),
  col("path", "Path", "路径", 220, 120, 640),
  col("host", "URL", "网址", 325, 180, 720, undefined, true),
  col("method", "Method", "方法", 100, 92),
  col("status", "Status", "状态", 64, 56),
  col("protocol", "Protocol", "协议", 96, 92, undefined, 883),
  col("scheme", "Scheme", "URL 协议", 92, 88, undefined, 975),
  col("domain", "Domain", "域名", 180, 100, 420),
  col("port", "Port", "端口", 62, 52),
  col("type", "Type", "类型", 88, 64, undefined, 883),
  col("origin", "Source", "来源", 92, 72),
  col("cookie", "Cookie", "Cookie", 180, 100, 480),
  col("setCookie", "Set-Cookie", "设置 Cookie", 180, 100, 480),
  col("requestSize", "Request Size", "请求大小", 92, 72),
  col("size", "Size", "响应大小", 78, 60, undefined, 699),
  col("time", "Time", "耗时", 76, 60, undefined, 699),
  col("started", "Started", "开始时间", 108, 88),
  col("rules", "Rules", "规则命中", 92, 60, undefined, 1067),
];
export type TableView = { widths: Record<string, number>; hidden: string[] };
const defaultHidden = ["name", "path", "domain", "port", "origin", "cookie", "setCookie", "requestSize", "started", "rules"];
export function defaultTableView(): TableView {
  return { widths: {}, hidden: [...defaultHidden] };
}
export function clampColumnWidth(column: ColumnDef, width: unknown): number {
  if (typeof width !== "number" || !Number.isFinite(width) || width <= 0) return column.defaultWidth;
  const w = Math.max(Math.round(width), column.minWidth);
  return column.maxWidth !== undefined ? Math.min(w, column.maxWidth) : w;
}
export function normalizeHidden(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return tableColumns.filter((c) => !c.required && value.includes(c.id)).map((c) => c.id);
}
export function visibleColumns(hidden: string[], gridWidth: number): string[] {
  return tableColumns.filter((c) => !hidden.includes(c.id) && !(c.hideBelow !== undefined && c.hideBelow > gridWidth)).map((c) => c.id);
}
export function isStripedRow(n: number): boolean {
  return Math.max(0, Math.floor(n)) % 2 === 1;
}
const TABLE_VIEW_KEY = "brelvo.table.view.v3";
export function parseTableView(text: string | null): TableView {
  if (!text) return defaultTableView();
  let value: unknown;
  try { value = JSON.parse(text); } catch { return defaultTableView(); }
  if (!value || typeof value !== "object" || Array.isArray(value)) return defaultTableView();
  const rec = value as { widths?: unknown; hidden?: unknown };
  const widths: Record<string, number> = {};
  if (rec.widths && typeof rec.widths === "object" && !Array.isArray(rec.widths)) {
    for (const c of tableColumns) {
      const w = (rec.widths as Record<string, unknown>)[c.id];
      if (typeof w === "number" && Number.isFinite(w) && w > 0) widths[c.id] = clampColumnWidth(c, w);
    }
  }
  return { widths, hidden: normalizeHidden(rec.hidden ?? defaultHidden) };
}
export function loadTableView(): TableView {
  try { return parseTableView(localStorage.getItem(TABLE_VIEW_KEY)); } catch { return defaultTableView(); }
}
export function saveTableView(view: TableView): void {
  try { localStorage.setItem(TABLE_VIEW_KEY, JSON.stringify({ widths: view.widths, hidden: view.hidden })); } catch { /* ignored */ }
}

// ---- code export -----------------------------------------------------------

export const codeExportTargets = [
  { id: "curl", label: "cURL" },
  { id: "node", label: "Node fetch" },
  { id: "python", label: "Python (requests)" },
  { id: "go", label: "Go (net/http)" },
  { id: "java", label: "Java (java.net.http)" },
];
const shq = (s: string) => `'${s.replace(/'/g, `'\\''`)}'`;
export function curlCommand(flow: Flow): string {
  const parts = [`curl -X ${shq(flow.method)} ${shq(flowUrl(flow))}`];
  for (const [n, v] of flow.requestHeaders) parts.push(`-H ${shq(`${n}: ${v}`)}`);
  if (flow.requestBodyBase64) parts.push(`--data-binary @request-body.bin # Binary body (${flow.requestBodyBase64.length} base64 characters); decode it to this file first`);
  else if (flow.requestBody) parts.push(`--data-binary ${shq(flow.requestBody)}`);
  return parts.join(" \\\n  ");
}
export function codeExport(flow: Flow, target: string): string | undefined {
  return target === "curl" ? curlCommand(flow) : undefined;
}

// ---- rules -----------------------------------------------------------------

export const ruleKindLabels: Record<string, string> = {
  block: "Block", allow: "Allow", map_local: "Map Local", map_remote: "Map Remote", mock: "Mock Response",
  network: "Network Conditions", rewrite: "Rewrite", breakpoint: "Breakpoint", reply_from_flow: "Reply from Flow",
};
const hitTable: Record<string, [string, string, number]> = {
  blocked: ["BLK", "Blocked before reaching the upstream", 2],
  allowed: ["OK", "Allowed without changes", 0],
  map_local: ["MAP", "Answered from a local file", 1],
  map_remote: ["RMT", "Forwarded to the mapped target", 1],
  mock: ["MOCK", "Answered by a Mock rule", 1],
  disconnect: ["CUT", "Connection disconnected", 2],
  throttled: ["NET", "Delayed or throttled by a Network rule", 1],
  rewrite: ["RW", "Rewrote the upstream request", 1],
  rewrite_response: ["RWR", "Rewrote the downstream response", 1],
  reply_from_flow: ["HIST", "Answered from a captured flow without upstream access", 1],
  breakpoint_request: ["BP", "Request edited at a breakpoint", 1],
  breakpoint_response: ["BP", "Response edited at a breakpoint", 1],
};
const tones = ["neutral", "warning", "danger"] as const;
export type HitTone = (typeof tones)[number];
export const hitBadge = (action: string) => hitTable[action]?.[0] ?? "RULE";
const hitDescription = (action: string) => hitTable[action]?.[1] ?? action;
export const hitTone = (action: string): HitTone => tones[hitTable[action]?.[2] ?? 0];
export function strongestTone(hits: RuleHit[]): HitTone | undefined {
  if (hits.length === 0) return undefined;
  let best = 0;
  for (const h of hits) best = Math.max(best, hitTable[h.action]?.[2] ?? 0);
  return tones[best];
}
export const hitTitle = (hit: RuleHit) => `Rule “${hit.name}”: ${hitDescription(hit.action)}`;
export function ruleFromFlow(flow: Flow, kind: string): Rule {
  return {
    id: crypto.randomUUID(), name: `${flow.method} ${flow.path}`.slice(0, 64), kind,
    pattern: `${flow.host}${flow.path}`, target: kind === "map_remote" ? flowUrl(flow) : "", enabled: true,
  };
}
export function emptyComposeRequest(): ComposeRequest {
  return { method: "GET", url: "", headers: [], body: "" };
}
export function composeRequestFromFlow(flow: Flow): ComposeRequest {
  return { method: flow.method, url: flowUrl(flow), headers: flow.requestHeaders.map(([n, v]) => [n, v]), body: flow.requestBody };
}

// ---- saved queries -------------------------------------------------------------

export type SavedQuery = { name: string; query: string };
const SAVED_KEY = "brelvo.saved-queries";
export function loadSavedQueries(): SavedQuery[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(SAVED_KEY) ?? "[]");
    if (!Array.isArray(value)) return [];
    return value.filter((e): e is SavedQuery => !!e && typeof e.name === "string" && typeof e.query === "string" && !!e.name.trim() && !!e.query.trim())
      .map((e) => ({ name: e.name, query: e.query }));
  } catch {
    return [];
  }
}
export function storeSavedQueries(list: SavedQuery[]): void {
  try { localStorage.setItem(SAVED_KEY, JSON.stringify(list)); } catch { /* ignored */ }
}
export function upsertSavedQuery(list: SavedQuery[], name: string, query: string): SavedQuery[] {
  const n = name.trim(); const q = query.trim();
  if (!n || !q) return list;
  return [...list.filter((e) => e.name !== n), { name: n, query: q }];
}
export function removeSavedQuery(list: SavedQuery[], name: string): SavedQuery[] {
  return list.filter((e) => e.name !== name);
}

// ---- live server-sent events -----------------------------------------------------

export type LiveRecord = {
  id: string; method: string; url: string; status: number | null; responseHeaders: HeaderPair[];
  events: unknown[]; heartbeats: number; done: boolean;
};
export type LiveStreams = Record<string, LiveRecord>;
export type SseLiveUpdate = {
  flowId: string; url: string; method: string; status: number | null; responseHeaders: HeaderPair[];
  events: unknown[]; heartbeats: number; done: boolean;
};
export function mergeLiveUpdate(map: LiveStreams, u: SseLiveUpdate): LiveStreams {
  const prev = map[u.flowId] ?? { id: u.flowId, method: u.method, url: u.url, status: u.status, responseHeaders: u.responseHeaders ?? [], events: [], heartbeats: 0, done: false };
  return {
    ...map,
    [u.flowId]: {
      id: u.flowId, method: u.method, url: u.url, status: u.status,
      responseHeaders: u.responseHeaders?.length ? u.responseHeaders : prev.responseHeaders,
      events: [...prev.events, ...(u.events ?? [])], heartbeats: u.heartbeats, done: prev.done || u.done,
    },
  };
}
export function flowFromLive(r: LiveRecord): Flow | undefined {
  let url: URL;
  try { url = new URL(r.url); } catch { return undefined; }
  const scheme = url.protocol.replace(/:$/, "");
  return {
    id: r.id, method: r.method, scheme, host: url.hostname,
    port: url.port ? Number(url.port) : scheme === "https" ? 443 : 80,
    path: url.pathname + url.search, status: r.status, startedAt: Date.now(), durationMs: null,
    requestSize: 0, responseSize: 0, requestHeaders: [], responseHeaders: r.responseHeaders,
    requestBody: "", responseBody: "", error: null, websocket: false, origin: "live", ruleHits: [],
  };
}
export function isLiveStream(r: LiveRecord | undefined): boolean {
  return !!r && !r.done;
}

// ---- query completion ---------------------------------------------------------------

export type CompletionItem = { insert: string; label: string; detail?: string };
export type FlowQueryCompletion = { start: number; syntax: string; items: CompletionItem[] };
const keyHelp: Record<string, string> = {
  method: "Request method, for example method:get",
  host: "Hostname substring, for example host:api",
  status: "Status code or class, for example status:404 / status:4xx",
  type: "Response body type, for example type:json",
  protocol: "Protocol or WebSocket, for example protocol:https / protocol:ws",
  header: "Request or response header, for example header:content-type=json",
  body: "Request or response text body substring; binary bodies are not decoded",
  size: "Response body size with b/kb/mb (base 1024) and > >= < <=",
  time: "Duration with ms/s/m and > >= < <=",
  is: "State marker: flagged / noted / error / ws / replay / passthrough",
};
export function completeFlowQuery(text: string, flows: readonly Flow[]): FlowQueryCompletion | undefined {
  const m = /\S*$/.exec(text);
  const token = m ? m[0] : "";
  const start = text.length - token.length;
  const colon = token.indexOf(":");
  if (colon < 0) {
    const items = Object.keys(keyHelp).filter((k) => k.startsWith(token.toLowerCase())).map((k) => ({ insert: `${k}:`, label: `${k}:`, detail: keyHelp[k] }));
    return items.length ? { start, syntax: "Prefix filters: space-separated AND terms; use - to negate", items } : undefined;
  }
  const key = token.slice(0, colon).toLowerCase();
  if (!(key in keyHelp)) return undefined;
  const partial = token.slice(colon + 1).toLowerCase();
  const candidates: string[] =
    key === "method" ? flows.map((f) => f.method)
    : key === "host" ? flows.map((f) => f.host)
    : key === "status" ? ["2xx", "3xx", "4xx", "5xx", ...flows.flatMap((f) => (f.status ? [String(f.status)] : []))]
    : key === "protocol" ? ["https", "http", "ws", "wss"]
    : key === "is" ? ["flagged", "noted", "error", "ws", "replay", "passthrough"]
    : [];
  const ranked = countAndRank(candidates).map(([v]) => v).filter((v) => v.toLowerCase().startsWith(partial));
  const items = (key === "is" ? ranked : ranked.slice(0, 6)).map((v) => ({ insert: `${key}:${v}`, label: v, detail: "" }));
  return { start, syntax: keyHelp[key], items };
}
