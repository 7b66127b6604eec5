// The live server-sent-event feed: the backend's "sse-live" updates folded
// into one record per flow, so a stream still running can be listed and its
// events shown as they arrive.
import type { Flow, HeaderPair, SseEvent, SseLiveUpdate, SseParse } from "./types";

/** The shell event and the page event that carry live updates. */
export const SSE_LIVE_EVENT = "sse-live";
export const SSE_LIVE_DOM_EVENT = "brelvo-live-sse";

export interface LiveSseRecord {
  id: string;
  method: string;
  url: string;
  status: number | null;
  responseHeaders: HeaderPair[];
  events: SseEvent[];
  heartbeats: number;
  done: boolean;
}

export type LiveStreams = ReadonlyMap<string, LiveSseRecord>;

/** Reads a page event's detail as an update: only a text flowId is taken. */
export function liveUpdateFromDetail(detail: unknown): SseLiveUpdate | null {
  if (detail === null || typeof detail !== "object") return null;
  const d = detail as Partial<SseLiveUpdate>;
  if (typeof d.flowId !== "string") return null;
  return {
    flowId: d.flowId,
    url: typeof d.url === "string" ? d.url : "",
    method: typeof d.method === "string" ? d.method : "",
    status: typeof d.status === "number" ? d.status : null,
    responseHeaders: Array.isArray(d.responseHeaders) ? d.responseHeaders : [],
    events: Array.isArray(d.events) ? d.events : [],
    eventCount: typeof d.eventCount === "number" ? d.eventCount : 0,
    heartbeats: typeof d.heartbeats === "number" ? d.heartbeats : 0,
    truncated: d.truncated === true,
    done: d.done === true,
  };
}

/** A new map with the update folded into its flow's record. */
export function mergeLiveUpdate(streams: LiveStreams, update: SseLiveUpdate): Map<string, LiveSseRecord> {
  const before: LiveSseRecord = streams.get(update.flowId) ?? {
    id: update.flowId,
    method: update.method,
    url: update.url,
    status: update.status,
    responseHeaders: update.responseHeaders,
    events: [],
    heartbeats: 0,
    done: false,
  };
  const record: LiveSseRecord = {
    id: update.flowId,
    method: update.method,
    url: update.url,
    status: update.status,
    responseHeaders: update.responseHeaders.length > 0 ? update.responseHeaders : before.responseHeaders,
    events: [...before.events, ...update.events],
    heartbeats: update.heartbeats,
    done: before.done || update.done,
  };
  const next = new Map(streams);
  next.set(update.flowId, record);
  return next;
}

// The URL parser drops a port that is its scheme's default (wss://h:443
// parses without one), so an explicit port is read from the text itself.
function typedPort(text: string): number | undefined {
  const match = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?(?:\[[^\]]*\]|[^:/?#]*):([0-9]+)(?:[/?#]|$)/i.exec(text.trim());
  return match ? Number(match[1]) : undefined;
}

/** A provisional row for a stream the backend has not stored yet. */
export function flowFromLive(record: LiveSseRecord): Flow | null {
  let url: URL;
  try {
    url = new URL(record.url);
  } catch {
    return null;
  }
  const scheme = url.protocol.replace(/:$/, "");
  const port = url.port ? Number(url.port) : (typedPort(record.url) ?? (scheme === "https" ? 443 : 80));
  return {
    id: record.id,
    method: record.method,
    scheme,
    host: url.hostname,
    port,
    path: url.pathname + url.search,
    status: record.status,
    startedAt: Date.now(),
    durationMs: null,
    requestSize: 0,
    responseSize: 0,
    requestHeaders: [],
    responseHeaders: record.responseHeaders,
    requestBody: "",
    responseBody: "",
    error: null,
    websocket: false,
    origin: "live",
    ruleHits: [],
  };
}

export function isLiveStream(record: LiveSseRecord | null | undefined): boolean {
  return record !== null && record !== undefined && !record.done;
}

/** The events view of a live record, with what the backend's parse adds. */
export function liveParse(record: LiveSseRecord, parsed?: SseParse | null): SseParse {
  return {
    events: record.events,
    aggregated: parsed?.aggregated ?? null,
    format: parsed?.format ?? "unknown",
    parseError: null,
    heartbeats: record.heartbeats,
    truncated: parsed?.truncated ?? false,
    isSse: true,
  };
}
