// Python script using requests.
import { commentLine, doubleQuote, programHeaders, singleQuote, type ExportRequest } from "./request";

function headerDict(request: ExportRequest): string {
  const headers = programHeaders(request);
  if (headers.length === 0) return "{}";
  return `{\n${headers.map(([name, value]) => `    ${singleQuote(name)}: ${singleQuote(value)},\n`).join("")}}`;
}

// Triple-quoted text: backslashes doubled, every double quote escaped.
function tripleQuoted(text: string): string {
  return `"""${text.replace(/[\\"]/g, (c) => `\\${c}`)}"""`;
}

export function pythonText(request: ExportRequest): string {
  let data = "";
  if (request.body.kind === "binary") data = `,\n    data=base64.b64decode(${doubleQuote(request.body.base64)})`;
  else if (request.body.kind === "text") data = `,\n    data=${tripleQuoted(request.body.text)}`;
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
