// Python script using requests. The text body is an escaped one-line string
// (a triple-quoted one would turn CR LF into LF when the file is read),
// encoded as UTF-8 (requests would send a text as Latin-1). Repeated headers
// are joined into one entry of the dict.
import {
  commentLine,
  doubleQuote,
  joinRepeatedHeaders,
  programHeaders,
  singleQuote,
  type ExportRequest,
} from "./request";

function headerDict(request: ExportRequest): string {
  const headers = joinRepeatedHeaders(programHeaders(request));
  if (headers.length === 0) return "{}";
  return `{\n${headers.map(([name, value]) => `    ${singleQuote(name)}: ${singleQuote(value)},\n`).join("")}}`;
}

export function pythonText(request: ExportRequest): string {
  let data = "";
  if (request.body.kind === "binary") data = `,\n    data=base64.b64decode(${doubleQuote(request.body.base64)})`;
  else if (request.body.kind === "text") data = `,\n    data=${doubleQuote(request.body.text)}.encode("utf-8")`;
  return [
    commentLine("#", "Python requests", request),
    "import requests",
    "import base64  # 二进制正文用",
    "",
    "response = requests.request(",
    `    ${singleQuote(request.method)},`,
    `    ${singleQuote(request.url)},`,
    `    headers=${headerDict(request)}${data},`,
    ")",
  ].join("\n");
}
