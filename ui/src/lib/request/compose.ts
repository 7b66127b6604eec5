// The request that the composer edits and sends through backend.compose.
//
//   composeMethods                 the method choices, in menu order
//   emptyComposeRequest()          GET, empty URL, no headers, empty body
//   composeRequestFromFlow(flow)   method, flowUrl, copied request headers and
//                                  the text request body (binary is not carried)
//   validateComposeRequest(req)    {ok, errors}: "Method is required", "URL must
//                                  start with http:// or https://", then the
//                                  header-line errors of its header text
import type { Flow, HeaderPair } from "../types";
import { formatHeaderText, parseHeaderText } from "./headerText";
import { checkHttpUrl, flowUrl } from "./url";

export interface ComposeRequest {
  method: string;
  url: string;
  headers: HeaderPair[];
  body: string;
}

export const composeMethods = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;

export function emptyComposeRequest(): ComposeRequest {
  return { method: "GET", url: "", headers: [], body: "" };
}

export function composeRequestFromFlow(flow: Flow): ComposeRequest {
  return {
    method: flow.method,
    url: flowUrl(flow),
    headers: (flow.requestHeaders ?? []).map(([name, value]): HeaderPair => [name, value]),
    body: flow.requestBody ?? "",
  };
}

export function validateComposeRequest(request: ComposeRequest): { ok: boolean; errors: string[] } {
  const errors: string[] = [];
  if ((request.method ?? "").trim() === "") errors.push("Method is required");
  if (checkHttpUrl(request.url) === undefined) errors.push("URL must start with http:// or https://");
  errors.push(...parseHeaderText(formatHeaderText(request.headers ?? [])).errors);
  return { ok: errors.length === 0, errors };
}
