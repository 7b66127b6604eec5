// Structural shapes of the backend's records as far as the pure modules read
// them (camelCase JSON keys, as the commands deliver them). Keys that the
// backend leaves out under a condition are optional here, and so are a few
// that are "absent counts as" defaults, so the backend client's own record
// types stay assignable to these.

/** One header as received: [name, value], names in their own letter case. */
export type HeaderPair = [string, string];

/** Where a flow came from; "live" when absent. */
export type FlowOrigin = "live" | "replay" | "passthrough" | "import" | "compose";

export interface Timing {
  dnsMs: number | null;
  connectMs: number | null;
  tlsMs: number | null;
  ttfbMs: number | null;
  downloadMs: number | null;
}

/** One rule effect recorded on a flow. */
export interface RuleHit {
  id: string;
  name: string;
  kind: string;
  action: string;
}

/** One captured exchange (a summary has its four body keys emptied). */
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
  responseBodyTruncated?: boolean;
  error?: string | null;
  websocket: boolean;
  origin?: string;
  timing?: Timing | null;
  ruleHits?: RuleHit[];
  flag?: string;
  comment?: string;
  clientSni?: string;
  clientAlpn?: string[];
  connectionId?: string;
  seq?: number;
}

/** A flow as the list commands deliver it: bodies empty, `seq` set. */
export type FlowSummary = Flow;

export type RuleKind =
  | "allow"
  | "block"
  | "map_local"
  | "map_remote"
  | "mock"
  | "rewrite"
  | "reply_from_flow"
  | "network"
  | "breakpoint";

/** A stored traffic rule; `target` is the kind's text (often compact JSON). */
export interface Rule {
  id: string;
  name: string;
  kind: RuleKind | string;
  pattern: string;
  target: string;
  enabled: boolean;
}

/** The local application behind a proxied connection. */
export interface ClientApp {
  name: string;
  icon: string | null;
}

/** Reply of the HAR import command. */
export interface HarImport {
  imported: number;
  skipped: number;
  notes: string[];
}

/** Reply of the HAR export commands. */
export interface HarExport {
  exported: number;
  websocket: number;
  path: string;
}
