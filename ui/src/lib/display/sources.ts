// Helpers of the sources sidebar: filter keys, client application names and
// ranked counts.
//
//   sidebarFilterKey(filter)        "all", "saved" or "<kind>:<value>"
//   clientNameFromUserAgent(ua)     browser or tool family, "Other Apps" when unknown
//   appNameOf(flow, apps)           name of the flow connection's ClientApp,
//                                   or "Unknown App"
//   countAndRank(texts)             [text, count] per distinct text, most
//                                   frequent first, ties in first-seen order
import type { ClientApp, Flow } from "../types";

export type SidebarFilter =
  { kind: "all" } | { kind: "saved" } | { kind: "app" | "domain" | "method" | "type"; value: string };

export function sidebarFilterKey(filter: SidebarFilter): string {
  if (filter.kind === "all" || filter.kind === "saved") return filter.kind;
  return `${filter.kind}:${filter.value}`;
}

export function clientNameFromUserAgent(userAgent: string | null | undefined): string {
  const ua = (userAgent ?? "").toLowerCase();
  if (ua.includes("edg/")) return "Microsoft Edge";
  if (ua.includes("chrome/")) return "Google Chrome";
  if (ua.includes("firefox/")) return "Firefox";
  if (ua.includes("safari/")) return "Safari";
  if (ua.includes("curl/")) return "curl";
  if (ua.includes("postman")) return "Postman";
  if (ua.includes("insomnia")) return "Insomnia";
  if (ua.includes("python")) return "Python";
  return "Other Apps";
}

export function appNameOf(
  flow: Pick<Flow, "connectionId">,
  apps: Readonly<Record<string, ClientApp | undefined>> | null | undefined,
): string {
  const id = flow.connectionId;
  const app = id && apps && Object.hasOwn(apps, id) ? apps[id] : undefined;
  return app && typeof app.name === "string" && app.name !== "" ? app.name : "Unknown App";
}

export function countAndRank(texts: Iterable<string>): [string, number][] {
  const counts = new Map<string, number>();
  for (const text of texts) counts.set(text, (counts.get(text) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]);
}
