import { describe, expect, it } from "vitest";
import { buildBreakpointEdit, type BreakpointFields } from "./breakpointEdit";

const fields = (patch: Partial<BreakpointFields> = {}): BreakpointFields => ({
  method: "GET",
  url: "http://h/x",
  status: "200",
  headers: "",
  body: "",
  ...patch,
});

describe("buildBreakpointEdit", () => {
  it.each<[string, "request" | "response", Partial<BreakpointFields>, boolean, unknown]>([
    ["unopened request keeps the message", "request", {}, false, { edit: { url: "http://h/x", method: "GET" } }],
    [
      "unopened response keeps the message",
      "response",
      { status: "502" },
      false,
      { edit: { url: "http://h/x", status: 502 } },
    ],
    [
      "loaded request carries headers and body",
      "request",
      { method: " post ", headers: "A: 1\n\nB: 2", body: "x" },
      true,
      {
        edit: {
          url: "http://h/x",
          method: " post ",
          headers: [
            ["A", "1"],
            ["B", "2"],
          ],
          body: "x",
        },
      },
    ],
    ["blank method", "request", { method: "  " }, true, { error: "Method cannot be empty" }],
    ["status 99", "response", { status: "99" }, true, { error: "Status must be a 100–599 code" }],
    ["status 600", "response", { status: "600" }, false, { error: "Status must be a 100–599 code" }],
    ["bad header line", "request", { headers: "bad" }, true, { error: '"bad" is not a "Name: value" header line' }],
  ])("%s", (_name, stage, patch, loaded, result) => {
    expect(buildBreakpointEdit(stage, fields(patch), loaded)).toEqual(result);
  });
});
