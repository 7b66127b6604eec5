// Interim stand-ins for the pure helpers the workspace uses, until the
// shared library exports them (deps.ts re-exports whichever is current).
import type { ClientApp, Flow, HeaderPair, Rule, RuleHit } from "../lib/types";
import { contentCategory } from "../lib/contentClass";
import { flowUrl } from "../lib/request";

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
