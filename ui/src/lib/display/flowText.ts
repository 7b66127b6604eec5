// Texts derived from a flow for the grid, inspector and quick view.
//
//   flowName(flow)              last path segment (query and fragment cut,
//                               trailing "/" dropped, percent-decoded when
//                               well formed), or the host when empty
//   protocolLabel(flow)         "WS", first client ALPN entry, "CONNECT" or
//                               "HTTP/1.1"
//   originLabel(flow)           "Captured" (live or absent), "Replay",
//                               "Compose", "HAR", "Passthrough"; else undefined
//   headerValues(headers, n)    values of every header named n (lower case),
//                               joined with "; "; "" when none
//   columnValue(columnId, flow) the value the grid sorts a column by
import { contentCategory } from "../contentClass";
import { flowUrl } from "../request/url";
import type { Flow, HeaderPair } from "../types";

export function flowName(flow: Pick<Flow, "path" | "host">): string {
  const path = (flow.path ?? "").split(/[?#]/, 1)[0].replace(/\/+$/, "");
  const segment = path.slice(path.lastIndexOf("/") + 1);
  if (segment === "") return flow.host;
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function protocolLabel(flow: Pick<Flow, "websocket" | "clientAlpn" | "method">): string {
  if (flow.websocket) return "WS";
  if (flow.clientAlpn && flow.clientAlpn.length > 0) return flow.clientAlpn[0];
  if (flow.method === "CONNECT") return "CONNECT";
  return "HTTP/1.1";
}

const originLabels: Record<string, string> = {
  live: "Captured",
  replay: "Replay",
  compose: "Compose",
  import: "HAR",
  passthrough: "Passthrough",
};

export function originLabel(flow: Pick<Flow, "origin">): string | undefined {
  const origin = flow.origin ?? "live";
  return Object.hasOwn(originLabels, origin) ? originLabels[origin] : undefined;
}

export function headerValues(headers: readonly HeaderPair[] | null | undefined, name: string): string {
  return (headers ?? [])
    .filter(([headerName]) => headerName.toLowerCase() === name)
    .map(([, value]) => value)
    .join("; ");
}

const orNothing = (text: string): string | undefined => (text === "" ? undefined : text);

export function columnValue(columnId: string, flow: Flow): string | number | null | undefined {
  switch (columnId) {
    case "seq":
      return flow.seq ?? 0;
    case "name":
      return flowName(flow);
    case "path":
      return flow.path;
    case "host":
      return flowUrl(flow);
    case "method":
      return flow.method;
    case "status":
      return flow.status;
    case "port":
      return flow.port;
    case "protocol":
      return protocolLabel(flow);
    case "scheme":
      return orNothing(flow.scheme ?? "");
    case "domain":
      return flow.host;
    case "type":
      return contentCategory(flow);
    case "origin":
      return originLabel(flow);
    case "cookie":
      return orNothing(headerValues(flow.requestHeaders, "cookie"));
    case "setCookie":
      return orNothing(headerValues(flow.responseHeaders, "set-cookie"));
    case "requestSize":
      return flow.requestSize;
    case "size":
      return flow.responseSize;
    case "time":
      return flow.durationMs;
    case "started":
      return flow.startedAt;
    case "rules":
      return flow.ruleHits?.length ?? 0;
    default:
      return flow.startedAt;
  }
}
