// The edit that Apply & Continue sends, from the card's field texts.
//
//   buildBreakpointEdit(stage, fields, loaded)  {edit} or {error}: the first
//       header-line error, "Method cannot be empty" (request) or "Status must
//       be a 100–599 code" (response). Headers and body go in only once the
//       paused message was loaded into the fields; before that they hold
//       empty placeholders, which would strip the message.
import type { BreakpointEdit } from "../../backend/types";
import { parseHeaderText, parseStatusCode } from "../../lib";

export interface BreakpointFields {
  method: string;
  url: string;
  status: string;
  headers: string;
  body: string;
}

export function buildBreakpointEdit(
  stage: "request" | "response",
  fields: BreakpointFields,
  loaded: boolean,
): { edit: BreakpointEdit } | { error: string } {
  const parsed = parseHeaderText(fields.headers);
  if (loaded && parsed.errors.length > 0) return { error: parsed.errors[0] };
  const edit: BreakpointEdit = { url: fields.url };
  if (stage === "request") {
    if (fields.method.trim() === "") return { error: "Method cannot be empty" };
    edit.method = fields.method;
  } else {
    const status = parseStatusCode(fields.status);
    if (status === undefined) return { error: "Status must be a 100–599 code" };
    edit.status = status;
  }
  if (loaded) {
    edit.headers = parsed.headers;
    edit.body = fields.body;
  }
  return { edit };
}
