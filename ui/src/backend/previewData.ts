// The sample traffic the page shows outside the desktop shell. Times are
// relative to `now`; host names are placeholders under the reserved
// ".example" domain.
import type { Flow, WebSocketMessage } from "./types";

export const PREVIEW_HOSTS = {
  welcome: "api.brelvo-preview.example",
  websocket: "stream.brelvo-preview.example",
  passthrough: "tunnel.brelvo-preview.example",
  graphql: "graph.brelvo-preview.example",
  large: "bulk.brelvo-preview.example",
  binary: "blob.brelvo-preview.example",
  scalar: "numbers.brelvo-preview.example",
} as const;

export const PREVIEW_APP_ORIGIN = "https://app.brelvo-preview.example";

/** The compact JSON of 1,200 records (148,993 characters). */
export function largePreviewBody(): string {
  const records = [];
  for (let i = 0; i < 1200; i++) {
    records.push({
      id: i,
      name: `item-${i}`,
      tags: ["alpha", "beta"],
      nested: { rank: i % 3, note: "padding-padding-padding-to-push-over-10KB" },
    });
  }
  return JSON.stringify({ records });
}

/** The seven sample flows, in list order. */
export function previewFlows(now: number): Flow[] {
  const large = largePreviewBody();
  return [
    {
      id: "welcome",
      method: "GET",
      scheme: "https",
      host: PREVIEW_HOSTS.welcome,
      port: 443,
      path: "/v1/health",
      status: 200,
      startedAt: now - 2410,
      durationMs: 186,
      requestSize: 248,
      responseSize: 842,
      requestHeaders: [
        ["accept", "application/json"],
        ["user-agent", "Brelvo Preview"],
      ],
      responseHeaders: [
        ["content-type", "application/json"],
        ["server", "edge"],
      ],
      requestBody: "",
      responseBody: JSON.stringify({ status: "ready", proxy: "waiting for desktop runtime" }, null, 2),
      error: null,
      websocket: false,
      timing: { dnsMs: 12, connectMs: 34, tlsMs: 48, ttfbMs: 61, downloadMs: 31 },
      ruleHits: [{ id: "preview-mock", name: "Preview response", kind: "mock", action: "mock" }],
      flag: "green",
      comment: "Health check, consistently returns 200",
    },
    {
      id: "websocket-preview",
      method: "GET",
      scheme: "wss",
      host: PREVIEW_HOSTS.websocket,
      port: 443,
      path: "/events",
      status: 101,
      startedAt: now - 1320,
      durationMs: 92,
      requestSize: 426,
      responseSize: 218,
      requestHeaders: [
        ["connection", "Upgrade"],
        ["upgrade", "websocket"],
      ],
      responseHeaders: [
        ["connection", "Upgrade"],
        ["upgrade", "websocket"],
      ],
      requestBody: "",
      responseBody: "",
      error: null,
      websocket: true,
      ruleHits: [],
      flag: "orange",
      comment: "Long-lived connection; watch the heartbeat interval",
    },
    {
      id: "passthrough-preview",
      method: "CONNECT",
      scheme: "https",
      host: PREVIEW_HOSTS.passthrough,
      port: 443,
      path: "",
      status: null,
      startedAt: now - 700,
      durationMs: 140,
      requestSize: 2048,
      responseSize: 8192,
      requestHeaders: [["host", `${PREVIEW_HOSTS.passthrough}:443`]],
      responseHeaders: [],
      requestBody: "",
      responseBody: "",
      error: "未解密：CONNECT 直通，代理不解析流量",
      websocket: false,
      origin: "passthrough",
      ruleHits: [],
      clientSni: PREVIEW_HOSTS.passthrough,
      clientAlpn: ["h2", "http/1.1"],
    },
    {
      id: "graphql-preview",
      method: "POST",
      scheme: "https",
      host: PREVIEW_HOSTS.graphql,
      port: 443,
      path: "/",
      status: 200,
      startedAt: now - 900,
      durationMs: 72,
      requestSize: 180,
      responseSize: 364,
      requestHeaders: [
        ["content-type", "application/json"],
        ["origin", PREVIEW_APP_ORIGIN],
      ],
      responseHeaders: [["content-type", "application/json"]],
      requestBody: '{"operationName":"GetHealth","query":"query GetHealth { health { status } }","variables":{}}',
      responseBody: '{\n  "data": {"getHealth":{"status":"ok"}}\n}',
      error: null,
      websocket: false,
      timing: { dnsMs: 0, connectMs: 10, tlsMs: null, ttfbMs: 41, downloadMs: 21 },
      ruleHits: [],
    },
    {
      id: "large-preview",
      method: "GET",
      scheme: "https",
      host: PREVIEW_HOSTS.large,
      port: 443,
      path: "/bulk",
      status: 200,
      startedAt: now - 1500,
      durationMs: 240,
      requestSize: 120,
      responseSize: large.length,
      requestHeaders: [["accept", "application/json"]],
      responseHeaders: [["content-type", "application/json"]],
      requestBody: "",
      responseBody: large,
      error: null,
      websocket: false,
      ruleHits: [],
    },
    {
      id: "binary-preview",
      method: "POST",
      scheme: "https",
      host: PREVIEW_HOSTS.binary,
      port: 443,
      path: "/blob",
      status: 200,
      startedAt: now - 400,
      durationMs: 38,
      requestSize: 16,
      responseSize: 3,
      requestHeaders: [
        ["content-type", "application/octet-stream"],
        ["accept-encoding", "identity"],
      ],
      responseHeaders: [["content-type", "application/octet-stream"]],
      requestBody: "",
      responseBody: "",
      requestBodyBase64: "AP9B",
      responseBodyBase64: "AP9B",
      error: null,
      websocket: false,
      ruleHits: [],
    },
    {
      id: "scalar-preview",
      method: "GET",
      scheme: "https",
      host: PREVIEW_HOSTS.scalar,
      port: 443,
      path: "/n",
      status: 200,
      startedAt: now - 300,
      durationMs: 12,
      requestSize: 90,
      responseSize: 2,
      requestHeaders: [["accept", "application/json"]],
      responseHeaders: [["content-type", "application/json"]],
      requestBody: "",
      responseBody: "42",
      error: null,
      websocket: false,
      ruleHits: [],
    },
  ];
}

/** The two sample messages of the WebSocket sample, in list order. */
export function previewWebSocketMessages(now: number): WebSocketMessage[] {
  return [
    {
      id: "ws-preview-1",
      flowId: "websocket-preview",
      direction: "client_to_server",
      kind: "Text",
      startedAt: now - 1120,
      size: 29,
      payload: '{"type":"subscribe","topic":"flows"}',
      truncated: false,
    },
    {
      id: "ws-preview-2",
      flowId: "websocket-preview",
      direction: "server_to_client",
      kind: "Text",
      startedAt: now - 920,
      size: 34,
      payload: '{"type":"ready","connection":"live"}',
      truncated: false,
    },
  ];
}
