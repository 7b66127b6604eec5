// Node fetch call. Repeated headers are joined into one entry of the object.
// fetch types a text body as text/plain itself; without a captured
// Content-Type the text goes as bytes, which fetch leaves untyped. fetch
// writes a header value's characters as single bytes (and refuses any above
// U+00FF), so a value beyond ASCII is handed over as the Latin-1 view of its
// UTF-8 bytes, which puts those bytes on the wire.
import {
  commentLine,
  doubleQuote,
  hasHeader,
  hasNonAscii,
  joinRepeatedHeaders,
  noteLines,
  programHeaders,
  targetOf,
  type ExportRequest,
} from "./request";

function headerValue(value: string): string {
  return hasNonAscii(value) ? `Buffer.from(${doubleQuote(value)}, "utf8").toString("latin1")` : doubleQuote(value);
}

// Whether fetch's URL parser would write the target otherwise: it
// percent-encodes some characters of the path and of the query (and every
// one beyond ASCII), and resolves "." and ".." segments.
export function nodeRewritesTarget(url: string): boolean {
  const target = targetOf(url);
  const question = target.indexOf("?");
  const path = question < 0 ? target : target.slice(0, question);
  const query = question < 0 ? "" : target.slice(question + 1);
  return (
    // eslint-disable-next-line no-control-regex -- controls are among what is encoded
    /[\u0000-\u0020"#<>`{}\\\u007f-\uffff]/.test(path) ||
    /(^|\/)\.\.?(\/|$)/.test(path) ||
    // eslint-disable-next-line no-control-regex -- controls are among what is encoded
    /[\u0000-\u0020"#<>'\u007f-\uffff]/.test(query)
  );
}

export function nodeText(request: ExportRequest): string {
  const headers = joinRepeatedHeaders(programHeaders(request))
    .map(([name, value]) => `${doubleQuote(name)}: ${headerValue(value)}`)
    .join(", ");
  const notes = nodeRewritesTarget(request.url)
    ? ["fetch percent-encodes some characters of this target (or resolves its dot segments) before sending it"]
    : [];
  const lines = [
    commentLine("//", "Node fetch", request),
    ...noteLines("//", notes),
    'import fetch from "node-fetch"; // 或浏览器全局 fetch；仅演示生成，未实际执行',
    "",
    `const response = fetch(${doubleQuote(request.url)}, {`,
    `  method: ${doubleQuote(request.method)},`,
    `  headers: { ${headers} },`,
  ];
  if (request.body.kind === "binary") lines.push(`  body: Buffer.from(${doubleQuote(request.body.base64)}, "base64"),`);
  else if (request.body.kind === "text" && !hasHeader(request, "content-type")) {
    lines.push(`  body: Buffer.from(${doubleQuote(request.body.text)}, "utf8"),`);
  } else if (request.body.kind === "text") lines.push(`  body: ${doubleQuote(request.body.text)},`);
  lines.push("});");
  return lines.join("\n");
}
