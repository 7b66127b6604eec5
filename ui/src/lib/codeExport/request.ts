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

/** Whether the request carries a header of that name (any letter case). */
export function hasHeader(request: ExportRequest, name: string): boolean {
  return request.headers.some(([header]) => header.toLowerCase() === name);
}

/** Headers of the program forms: every one but Content-Length. */
export function programHeaders(request: ExportRequest): HeaderPair[] {
  return request.headers.filter(([name]) => name.toLowerCase() !== "content-length");
}

/**
 * Headers for a map keyed by name (Node's object, Python's dict), where a
 * repeated name would keep only its last value: the values of one name
 * (compared case-insensitively) joined into its first place, by "; " for
 * Cookie and ", " for the others, as a client joins them on the wire.
 */
export function joinRepeatedHeaders(headers: readonly HeaderPair[]): HeaderPair[] {
  const joined: HeaderPair[] = [];
  const at = new Map<string, number>();
  for (const [name, value] of headers) {
    const key = name.toLowerCase();
    const index = at.get(key);
    if (index === undefined) {
      at.set(key, joined.length);
      joined.push([name, value]);
    } else {
      joined[index] = [joined[index][0], `${joined[index][1]}${key === "cookie" ? "; " : ", "}${value}`];
    }
  }
  return joined;
}

/** Shell single quotes; an inner ' becomes '\''. */
export function shellQuote(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

// Characters that may not stand raw in a program's one-line string or
// comment: C0 and C1 controls, DEL, the line and paragraph separators (which
// end a JavaScript comment) and the byte-order mark (refused by Go).
// eslint-disable-next-line no-control-regex -- matching controls is the point
const controlCharacters = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\ufeff]/;

function unicodeEscape(c: string): string {
  return `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
}

// \ and the given quote escaped; LF, CR and TAB as \n, \r and \t; other
// control characters as \uXXXX, which Node, Python, Go and Java all read
// (Java translates it before lexing, which is safe as none of them is a line
// break, a quote or a backslash).
function escapeQuoted(text: string, quote: string): string {
  const special = new RegExp(`[\\\\${quote}\\n\\r\\t]|${controlCharacters.source}`, "g");
  return text.replace(special, (c) => {
    switch (c) {
      case "\n":
        return "\\n";
      case "\r":
        return "\\r";
      case "\t":
        return "\\t";
      case "\\":
      case quote:
        return `\\${c}`;
      default:
        return unicodeEscape(c);
    }
  });
}

/** The inside of a double-quoted string: \ " LF CR TAB and other controls escaped. */
export function escapeDoubleQuoted(text: string): string {
  return escapeQuoted(text, '"');
}

export function doubleQuote(text: string): string {
  return `"${escapeDoubleQuoted(text)}"`;
}

/** Python single quotes: backslash, ' and control characters escaped. */
export function singleQuote(text: string): string {
  return `'${escapeQuoted(text, "'")}'`;
}

/** Whether the text holds a character that must be escaped in source. */
export function hasControlCharacter(text: string): boolean {
  return controlCharacters.test(text);
}

/** Whether the text holds a character beyond ASCII. */
export function hasNonAscii(text: string): boolean {
  return /[\u0080-\uffff]/.test(text);
}

/** The request target of a URL: path and query, as captured. */
export function targetOf(url: string): string {
  const authority = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/.exec(url);
  return authority ? url.slice(authority[0].length) : url;
}

/**
 * Comment lines a form adds under its first line to say what of the
 * captured request its runtime cannot send as it stands.
 */
export function noteLines(marker: string, notes: readonly string[]): string[] {
  return notes.map((note) => `${marker} ${note}`);
}

/** First line of the program forms, always one line. */
export function commentLine(marker: string, label: string, request: ExportRequest): string {
  return `${marker} ${label} — ${escapeDoubleQuoted(request.method)} ${escapeDoubleQuoted(request.url)}`;
}
