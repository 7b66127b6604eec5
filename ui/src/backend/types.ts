// The records the backend's commands deliver and accept, in their JSON form
// (camelCase keys; a key that exists only under a condition is optional).

export type HeaderPair = [string, string];

export type FlagColor = "red" | "orange" | "yellow" | "green" | "blue" | "purple" | "gray";

export type FlowOrigin = "live" | "replay" | "passthrough" | "import" | "compose";

export interface Timing {
  dnsMs: number | null;
  connectMs: number | null;
  tlsMs: number | null;
  ttfbMs: number | null;
  downloadMs: number | null;
}

export type RuleHitAction =
  | "blocked"
  | "allowed"
  | "map_local"
  | "map_remote"
  | "mock"
  | "disconnect"
  | "throttled"
  | "rewrite"
  | "rewrite_response"
  | "reply_from_flow"
  | "breakpoint_request"
  | "breakpoint_response"
  | "no_caching";

export interface RuleHit {
  id: string;
  name: string;
  kind: string;
  action: RuleHitAction;
}

/** One captured exchange. */
export interface Flow {
  id: string;
  method: string;
  scheme: string;
  host: string;
  port: number;
  path: string;
  status: number | null;
  startedAt: number;
  durationMs: number | null;
  requestSize: number;
  responseSize: number;
  requestHeaders: HeaderPair[];
  responseHeaders: HeaderPair[];
  requestBody: string;
  responseBody: string;
  requestBodyBase64?: string;
  responseBodyBase64?: string;
  responseBodyTruncated?: true;
  error: string | null;
  websocket: boolean;
  /** Always written by the backend; absent on most preview samples. */
  origin?: FlowOrigin;
  timing?: Timing | null;
  ruleHits: RuleHit[];
  flag?: FlagColor;
  comment?: string;
  clientSni?: string;
  clientAlpn?: string[];
  connectionId?: string;
  seq?: number;
}

/** A flow whose four body keys are emptied (so no base64 keys). */
export type FlowSummary = Flow;

/** [token, reason] */
export type QueryError = [string, string];

export interface FlowList {
  flows: Flow[];
  errors: QueryError[];
}

export type RuleKind =
  "allow" | "block" | "map_local" | "map_remote" | "mock" | "rewrite" | "reply_from_flow" | "network" | "breakpoint";

export interface Rule {
  id: string;
  name: string;
  kind: RuleKind;
  pattern: string;
  target: string;
  enabled: boolean;
}

export type WebSocketDirection = "client_to_server" | "server_to_client";
export type WebSocketKind = "Text" | "Binary" | "Close" | "Ping" | "Pong" | "Unknown";

export interface WebSocketMessage {
  id: string;
  flowId: string;
  direction: WebSocketDirection;
  kind: WebSocketKind;
  startedAt: number;
  size: number;
  payload: string;
  truncated: boolean;
  payloadEncoding?: "base64";
  compressed?: true;
}

export interface ProxyStatus {
  running: boolean;
  host: string;
  port: number;
  captured: number;
}

export interface DatabaseStats {
  pageSize: number;
  pageCount: number;
  freelistCount: number;
  fileBytes: number;
  reclaimableBytes: number;
}

export interface NoCachingConfig {
  enabled: boolean;
  mode: "all" | "only";
  domains: string[];
}

export interface PassthroughConfig {
  enabled: boolean;
  domains: string[];
}

export interface ComposeRequest {
  method: string;
  url: string;
  headers: HeaderPair[];
  body?: string;
}

export interface CertificateStatus {
  exists: boolean;
  trustedOnMac: boolean;
  certificatePath: string;
  commonName: string;
}

export interface ClientApp {
  name: string;
  icon: string | null;
}

export interface SseEvent {
  event: string | null;
  id: string | null;
  retry: number | null;
  data: string;
  comment: string | null;
  dataLines: number;
  heartbeat: boolean;
}

export interface SseParse {
  events: SseEvent[];
  aggregated: string | null;
  format: "openai" | "unknown";
  parseError: string | null;
  heartbeats: number;
  truncated: boolean;
  isSse: boolean;
}

export interface SseLiveUpdate {
  flowId: string;
  url: string;
  method: string;
  status: number | null;
  responseHeaders: HeaderPair[];
  events: SseEvent[];
  eventCount: number;
  heartbeats: number;
  truncated: boolean;
  done: boolean;
}

export interface WsExportResult {
  exported: number;
  path: string;
}

export interface BreakpointHit {
  id: string;
  flowId: string;
  ruleId: string;
  ruleName: string;
  stage: "request" | "response";
  method: string;
  url: string;
  status: number | null;
  userAgent: string;
  createdAt: number;
  remainingMs: number;
  timeoutMs: number;
}

export interface BreakpointDetail extends BreakpointHit {
  headers: HeaderPair[];
  body: string;
  edited: boolean;
}

export interface BreakpointEdit {
  url?: string;
  method?: string;
  headers?: HeaderPair[];
  body?: string;
  status?: number;
}

export interface HarExport {
  exported: number;
  websocket: number;
  path: string;
}

export interface HarImport {
  imported: number;
  skipped: number;
  notes: string[];
}

export interface DiagnosticLogStatus {
  directory: string;
  currentFile: string;
  totalBytes: number;
  fileCount: number;
  retentionFiles: number;
  maxFileBytes: number;
}

export interface DiagnosticRecord {
  timestampMs: number;
  level: string;
  component: string;
  event: string;
  message: string;
  fields: Record<string, unknown>;
}

export type SystemProxyHelperState = "ready" | "requiresApproval" | "notInstalled";

export interface SystemProxyHelperStatus {
  status: SystemProxyHelperState;
}

/** Release notes by version. */
export type UpdateChangelog = Record<string, string>;

export type TelemetryEventName = "app_started" | "feature_used" | "client_error";

/** "light", "dark", or null to follow the system. */
export type WindowTheme = "light" | "dark" | null;

/** [red, green, blue, alpha], each 0-255. */
export type RgbaColor = [number, number, number, number];
