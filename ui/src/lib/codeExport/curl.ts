// cURL command line: every request header, the body inline or as a file
// placeholder for binary bodies; parts joined by " \" and an indented line.
import { shellQuote, type ExportRequest } from "./request";

export function curlText(request: ExportRequest): string {
  const parts = [`curl -X ${shellQuote(request.method)} ${shellQuote(request.url)}`];
  for (const [name, value] of request.headers) parts.push(`-H ${shellQuote(`${name}: ${value}`)}`);
  if (request.body.kind === "binary") {
    parts.push(
      `--data-binary @request-body.bin # Binary body (${request.body.base64.length} base64 characters); decode it to this file first`,
    );
  } else if (request.body.kind === "text") {
    parts.push(`--data-binary ${shellQuote(request.body.text)}`);
  }
  return parts.join(" \\\n  ");
}
