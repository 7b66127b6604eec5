// Python script using requests. The text body is an escaped one-line string
// (a triple-quoted one would turn CR LF into LF when the file is read),
// encoded as UTF-8 (requests would send a text as Latin-1); so is a header
// value beyond ASCII (http.client refuses any character above U+00FF).
// Repeated headers are joined into one entry of the dict.
//
// requests and urllib3 rewrite a target that holds anything but plain
// characters ([ ] { } |, "%", dot segments): such a request is prepared, its
// URL put back as captured, and urllib3's target encoding narrowed to what
// http.client cannot write (characters beyond ASCII).
import {
  commentLine,
  doubleQuote,
  hasNonAscii,
  joinRepeatedHeaders,
  noteLines,
  programHeaders,
  singleQuote,
  targetOf,
  type ExportRequest,
} from "./request";

function headerValue(value: string): string {
  return hasNonAscii(value) ? `${singleQuote(value)}.encode("utf-8")` : singleQuote(value);
}

function headerDict(request: ExportRequest): string {
  const headers = joinRepeatedHeaders(programHeaders(request));
  if (headers.length === 0) return "{}";
  return `{\n${headers.map(([name, value]) => `    ${singleQuote(name)}: ${headerValue(value)},\n`).join("")}}`;
}

/** Whether requests would send the target other than as captured. */
export function pythonRewritesTarget(url: string): boolean {
  const target = targetOf(url);
  return /[^A-Za-z0-9\-._~!$&'()*+,;=:@/?]/.test(target) || /(^|\/)\.\.?(\/|[?]|$)/.test(target);
}

function bodyArgument(request: ExportRequest): string {
  if (request.body.kind === "binary") return `,\n    data=base64.b64decode(${doubleQuote(request.body.base64)})`;
  if (request.body.kind === "text") return `,\n    data=${doubleQuote(request.body.text)}.encode("utf-8")`;
  return "";
}

export function pythonText(request: ExportRequest): string {
  const head = [commentLine("#", "Python requests", request)];
  const imports = ["import requests", "import base64  # 二进制正文用"];
  if (!pythonRewritesTarget(request.url)) {
    return [
      ...head,
      ...imports,
      "",
      "response = requests.request(",
      `    ${singleQuote(request.method)},`,
      `    ${singleQuote(request.url)},`,
      `    headers=${headerDict(request)}${bodyArgument(request)},`,
      ")",
    ].join("\n");
  }
  const notes = hasNonAscii(targetOf(request.url))
    ? ["http.client writes the request line in ASCII: the target's other characters go percent-encoded as UTF-8"]
    : [];
  return [
    ...head,
    ...noteLines("#", notes),
    ...imports,
    "import string",
    "import urllib.parse",
    "import urllib3.connectionpool",
    "",
    "# requests and urllib3 rewrite this target; send it as captured",
    "urllib3.connectionpool._encode_target = lambda target: urllib.parse.quote(target, safe=string.punctuation)",
    `url = ${singleQuote(request.url)}`,
    "session = requests.Session()",
    "request = session.prepare_request(requests.Request(",
    `    ${singleQuote(request.method)},`,
    "    url,",
    `    headers=${headerDict(request)}${bodyArgument(request)},`,
    "))",
    "request.url = url",
    "response = session.send(request)",
  ].join("\n");
}
