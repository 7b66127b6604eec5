// Java snippet using java.net.http. The client speaks HTTP/1.1 (its default
// would ask a plain server to upgrade to h2c), as the captured request did.
// It refuses to set some headers itself (it throws) and writes header values
// in ASCII only, so those headers are left out; and URI.create refuses
// characters such as { } | and spaces after the host ([ ] in the path), so
// those are percent-encoded. Each such change is named in a comment.
import type { HeaderPair } from "../types";
import {
  commentLine,
  doubleQuote,
  escapeDoubleQuoted,
  hasNonAscii,
  noteLines,
  programHeaders,
  type ExportRequest,
} from "./request";

const restrictedHeaders = new Set(["connection", "content-length", "expect", "host", "upgrade"]);

function javaHeaders(request: ExportRequest): HeaderPair[] {
  return programHeaders(request).filter(
    ([name, value]) => !restrictedHeaders.has(name.toLowerCase()) && !hasNonAscii(value),
  );
}

// Header names for a comment line, escaped so that the comment stays one line.
const names = (headers: readonly HeaderPair[]) =>
  [...new Set(headers.map(([name]) => escapeDoubleQuoted(name)))].join(", ");

function javaNotes(request: ExportRequest): string[] {
  const notes: string[] = [];
  const left = programHeaders(request).filter(([name]) => restrictedHeaders.has(name.toLowerCase()));
  if (left.length > 0) {
    notes.push(`java.net.http sets these headers itself: ${names(left)}`);
  }
  const wide = programHeaders(request).filter(
    ([name, value]) => !restrictedHeaders.has(name.toLowerCase()) && hasNonAscii(value),
  );
  if (wide.length > 0) {
    notes.push(`java.net.http sends header values in ASCII only; left out: ${names(wide)}`);
  }
  if (javaUri(request.url) !== request.url) {
    notes.push("java.net.URI refuses some characters of this target as captured: they go percent-encoded");
  }
  return notes;
}

// What java.net.URI takes as it stands after the authority: letters, digits,
// its marks and reserved characters, and "%" before two hex digits; in the
// query also "[" and "]". Every other character is sent as the
// percent-encoded bytes of its UTF-8 form.
const uriCharacter = /[A-Za-z0-9\-_.!~*'();/?:@&=+$,]/;
const queryCharacter = /[[\]]/;

/** The URL with what URI.create refuses after the host percent-encoded. */
export function javaUri(url: string): string {
  const authority = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/.exec(url);
  const head = authority ? authority[0] : "";
  const tail = url.slice(head.length);
  let out = head;
  let inQuery = false;
  for (let i = 0; i < tail.length; i++) {
    const c = tail[i];
    if (c === "?") inQuery = true;
    if (
      uriCharacter.test(c) ||
      (inQuery && queryCharacter.test(c)) ||
      (c === "%" && /^[0-9A-Fa-f]{2}$/.test(tail.slice(i + 1, i + 3)))
    ) {
      out += c;
      continue;
    }
    const codePoint = tail.codePointAt(i)!;
    const character = String.fromCodePoint(codePoint);
    if (character.length === 2) i++;
    for (const byte of new TextEncoder().encode(character))
      out += `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return out;
}

function publisher(request: ExportRequest): string {
  const body = request.body;
  if (body.kind === "binary") {
    return `HttpRequest.BodyPublishers.ofByteArray(Base64.getDecoder().decode(${doubleQuote(body.base64)}))`;
  }
  if (body.kind === "text") return `HttpRequest.BodyPublishers.ofString(${doubleQuote(body.text)})`;
  return "HttpRequest.BodyPublishers.noBody()";
}

export function javaText(request: ExportRequest): string {
  const indent = "        ";
  return [
    commentLine("//", "Java java.net.http", request),
    ...noteLines("//", javaNotes(request)),
    "import java.net.URI;",
    "import java.net.http.HttpClient;",
    "import java.net.http.HttpRequest;",
    "import java.net.http.HttpResponse;",
    "import java.util.Base64; // 二进制正文用",
    "",
    "HttpRequest request = HttpRequest.newBuilder()",
    `${indent}.uri(URI.create(${doubleQuote(javaUri(request.url))}))`,
    ...javaHeaders(request).map(([name, value]) => `${indent}.header(${doubleQuote(name)}, ${doubleQuote(value)})`),
    `${indent}.method(${doubleQuote(request.method)}, ${publisher(request)})`,
    `${indent}.build();`,
    "",
    "HttpResponse<String> response = HttpClient.newBuilder()",
    `${indent}.version(HttpClient.Version.HTTP_1_1)`,
    `${indent}.build()`,
    `${indent}.send(request, HttpResponse.BodyHandlers.ofString());`,
    "System.out.println(response.statusCode());",
  ].join("\n");
}
