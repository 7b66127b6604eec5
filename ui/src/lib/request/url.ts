// URLs of captured flows and the check of typed request URLs.
//
//   defaultPorts          scheme (lower case) -> port left out of a URL
//   flowUrl(flow)         the one absolute URL text of a flow: scheme as
//                         stored, host, ":port" unless the scheme's default,
//                         then the path (with its query) when it begins "/"
//   checkHttpUrl(text)    the trimmed text when it is a usable http(s) URL
//                         with a host, else undefined
import type { Flow } from "../types";

export const defaultPorts: Readonly<Record<string, number>> = {
  http: 80,
  https: 443,
  ws: 80,
  wss: 443,
};

export function flowUrl(flow: Pick<Flow, "scheme" | "host" | "port" | "path">): string {
  const scheme = flow.scheme ?? "";
  const fallback = Object.hasOwn(defaultPorts, scheme.toLowerCase()) ? defaultPorts[scheme.toLowerCase()] : undefined;
  const port = flow.port === fallback ? "" : `:${flow.port}`;
  const path = typeof flow.path === "string" && flow.path.startsWith("/") ? flow.path : "";
  return `${scheme}://${flow.host}${port}${path}`;
}

export function checkHttpUrl(text: string): string | undefined {
  const trimmed = (text ?? "").trim();
  if (!/^https?:\/\/[^/]/i.test(trimmed)) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(trimmed);
  } catch {
    return undefined;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return undefined;
  return parsed.hostname === "" ? undefined : trimmed;
}
