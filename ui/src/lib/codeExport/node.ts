// Node fetch call. Repeated headers are joined into one entry of the object.
// fetch types a text body as text/plain itself; without a captured
// Content-Type the text goes as bytes, which fetch leaves untyped.
import {
  commentLine,
  doubleQuote,
  hasHeader,
  joinRepeatedHeaders,
  programHeaders,
  type ExportRequest,
} from "./request";

export function nodeText(request: ExportRequest): string {
  const headers = joinRepeatedHeaders(programHeaders(request))
    .map(([name, value]) => `${doubleQuote(name)}: ${doubleQuote(value)}`)
    .join(", ");
  const lines = [
    commentLine("//", "Node fetch", request),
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
