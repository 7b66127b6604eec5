// cURL command line: every request header, the body inline or as a file
// placeholder for binary bodies; parts joined by " \" and an indented line.
// The command sends the captured bytes and nothing more: URL globbing is off
// (-g), so [] and {} in a URL are sent as typed; the body goes through
// --data-raw, which never reads a file for a leading "@"; an empty header
// value is written "Name;" (curl drops "Name:"); and without a captured
// Content-Type, curl's own form type is turned off. "." and ".." segments are
// kept (--path-as-is); characters beyond ASCII in the target curl always
// percent-encodes, which a comment line above the command says.
import { hasHeader, hasNonAscii, shellQuote, targetOf, type ExportRequest } from "./request";

function headerPart(name: string, value: string): string {
  return `-H ${shellQuote(value.trim() === "" ? `${name};` : `${name}: ${value}`)}`;
}

export function curlText(request: ExportRequest): string {
  const target = targetOf(request.url);
  const pathAsIs = /(^|\/)\.\.?(\/|[?#]|$)/.test(target) ? " --path-as-is" : "";
  const parts = [`curl -g${pathAsIs} -X ${shellQuote(request.method)} ${shellQuote(request.url)}`];
  for (const [name, value] of request.headers) parts.push(headerPart(name, value));
  if (request.body.kind !== "none" && !hasHeader(request, "content-type")) {
    parts.push(`-H ${shellQuote("Content-Type:")}`);
  }
  if (request.body.kind === "binary") {
    parts.push(
      `--data-binary @request-body.bin # Binary body (${request.body.base64.length} base64 characters); decode it to this file first`,
    );
  } else if (request.body.kind === "text") {
    parts.push(`--data-raw ${shellQuote(request.body.text)}`);
  }
  const command = parts.join(" \\\n  ");
  return hasNonAscii(target)
    ? `# curl percent-encodes the characters beyond ASCII of this target\n${command}`
    : command;
}
