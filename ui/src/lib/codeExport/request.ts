// What every export form reads of a flow, and the three quoting styles.
import { flowUrl } from "../request/url";
import type { Flow, HeaderPair } from "../types";

export type ExportBody = { kind: "none" } | { kind: "text"; text: string } | { kind: "binary"; base64: string };

export interface ExportRequest {
  method: string;
  url: string;
  /** Every request header, in order. */
  headers: HeaderPair[];
  body: ExportBody;
}

export function exportRequest(flow: Flow): ExportRequest {
  const base64 = flow.requestBodyBase64 ?? "";
  const text = flow.requestBody ?? "";
  let body: ExportBody = { kind: "none" };
  if (base64 !== "") body = { kind: "binary", base64 };
  else if (text !== "") body = { kind: "text", text };
  return { method: flow.method, url: flowUrl(flow), headers: flow.requestHeaders ?? [], body };
}

/** Headers of the program forms: every one but Content-Length. */
export function programHeaders(request: ExportRequest): HeaderPair[] {
  return request.headers.filter(([name]) => name.toLowerCase() !== "content-length");
}

/** Shell single quotes; an inner ' becomes '\''. */
export function shellQuote(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

/** The inside of a double-quoted string: \ " LF CR TAB escaped. */
export function escapeDoubleQuoted(text: string): string {
  return text.replace(/[\\"\n\r\t]/g, (c) => {
    switch (c) {
      case "\n":
        return "\\n";
      case "\r":
        return "\\r";
      case "\t":
        return "\\t";
      default:
        return `\\${c}`;
    }
  });
}

export function doubleQuote(text: string): string {
  return `"${escapeDoubleQuoted(text)}"`;
}

/** Python single quotes: backslash and ' escaped, nothing else. */
export function singleQuote(text: string): string {
  return `'${text.replace(/[\\']/g, (c) => `\\${c}`)}'`;
}

/** First line of the program forms, always one line. */
export function commentLine(marker: string, label: string, request: ExportRequest): string {
  return `${marker} ${label} — ${escapeDoubleQuoted(request.method)} ${escapeDoubleQuoted(request.url)}`;
}
