import { describe, expect, it } from "vitest";
import {
  checkFilePath,
  countNoun,
  exportResultMessage,
  failureResultMessage,
  importResultMessage,
} from "./harMessages";

describe("checkFilePath", () => {
  it.each([
    ["   ", "Choose a file path first"],
    ["", "Choose a file path first"],
    ["exports/a.har", "Use an absolute file path"],
    ["~/a.har", "Use an absolute file path"],
    ["C:a.har", "Use an absolute file path"],
    ["\\single", "Use an absolute file path"],
    ["/tmp/a.har", ""],
    ["  /tmp/a.har  ", ""],
    ["C:\\a.har", ""],
    ["c:/a.har", ""],
    ["\\\\server\\share\\a.har", ""],
  ])("%j gives %j", (path, refusal) => {
    expect(checkFilePath(path)).toBe(refusal);
  });
});

describe("countNoun", () => {
  it.each([
    [1, "entry", "1 entry"],
    [0, "entry", "0 entries"],
    [2, "entry", "2 entries"],
    [1, "WebSocket handshake", "1 WebSocket handshake"],
    [2, "WebSocket handshake", "2 WebSocket handshakes"],
  ])("%d %s", (count, noun, text) => {
    expect(countNoun(count, noun)).toBe(text);
  });
});

describe("result messages", () => {
  it.each([
    [{ imported: 1, skipped: 0, notes: [] }, "Imported 1 entry"],
    [
      { imported: 3, skipped: 2, notes: ["2 entries skipped (missing or unsupported URL)"] },
      "Imported 3 entries · 2 skipped · 2 entries skipped (missing or unsupported URL)",
    ],
  ])("import %j", (result, message) => {
    expect(importResultMessage(result)).toEqual({ ok: true, message });
  });

  it.each([
    [{ exported: 0, websocket: 0, path: "/tmp/a.har" }, "Exported 0 entries to /tmp/a.har"],
    [
      { exported: 5, websocket: 1, path: "/tmp/a.har" },
      "Exported 5 entries to /tmp/a.har · 1 WebSocket handshake (handshake only)",
    ],
    [
      { exported: 5, websocket: 2, path: "/tmp/a.har" },
      "Exported 5 entries to /tmp/a.har · 2 WebSocket handshakes (handshake only)",
    ],
  ])("export %j", (result, message) => {
    expect(exportResultMessage(result)).toEqual({ ok: true, message });
  });

  it.each<[unknown, string]>([
    [new Error("HAR import needs the desktop runtime"), "HAR import needs the desktop runtime"],
    ["Import path is required", "Import path is required"],
    [42, "42"],
  ])("failure %j", (error, message) => {
    expect(failureResultMessage(error)).toEqual({ ok: false, message });
  });
});
