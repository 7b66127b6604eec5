// A complete flow for tests: a plain GET with no headers and no bodies,
// with the given fields laid over it.
import type { Flow } from "../types";

export function makeFlow(fields: Partial<Flow> = {}): Flow {
  return {
    id: "f1",
    method: "GET",
    scheme: "https",
    host: "example.com",
    port: 443,
    path: "/",
    status: 200,
    startedAt: 0,
    durationMs: 10,
    requestSize: 0,
    responseSize: 0,
    requestHeaders: [],
    responseHeaders: [],
    requestBody: "",
    responseBody: "",
    error: null,
    websocket: false,
    origin: "live",
    timing: null,
    ruleHits: [],
    ...fields,
  };
}
