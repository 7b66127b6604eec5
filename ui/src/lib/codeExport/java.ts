// Java snippet using java.net.http. The client refuses to set some headers
// itself (it throws), so those are left out; and URI.create refuses
// characters such as [ ] { } | and spaces after the host, so those are
// percent-encoded.
import type { HeaderPair } from "../types";
import { commentLine, doubleQuote, programHeaders, type ExportRequest } from "./request";

const restrictedHeaders = new Set(["connection", "content-length", "expect", "host", "upgrade"]);

function javaHeaders(request: ExportRequest): HeaderPair[] {
  return programHeaders(request).filter(([name]) => !restrictedHeaders.has(name.toLowerCase()));
}

// What java.net.URI takes as it stands after the authority: letters, digits,
// its marks and reserved characters, and "%" before two hex digits. Every
// other character is sent as the percent-encoded bytes of its UTF-8 form.
const uriCharacter = /[A-Za-z0-9\-_.!~*'();/?:@&=+$,]/;

/** The URL with what URI.create refuses after the host percent-encoded. */
export function javaUri(url: string): string {
  const authority = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/.exec(url);
  const head = authority ? authority[0] : "";
  const tail = url.slice(head.length);
  let out = head;
  for (let i = 0; i < tail.length; i++) {
    const c = tail[i];
    if (uriCharacter.test(c) || (c === "%" && /^[0-9A-Fa-f]{2}$/.test(tail.slice(i + 1, i + 3)))) {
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
    "HttpResponse<String> response = HttpClient.newHttpClient()",
    `${indent}.send(request, HttpResponse.BodyHandlers.ofString());`,
    "System.out.println(response.statusCode());",
  ].join("\n");
}
