import { describe, expect, it } from "vitest";
import type { Flow, HeaderPair } from "../../lib";
import { makeFlow } from "../../lib/testing/makeFlow";
import { compareFlows, countChanges, diffBodyLines, diffHeaders, type DiffRow } from "./compareFlows";

const flow = (patch: Partial<Flow> = {}) =>
  makeFlow({ scheme: "http", host: "127.0.0.1", port: 80, durationMs: 5, ...patch });

const same = (value: string, label = ""): DiffRow => ({ status: "same", label, value });
const removed = (a: string, label = ""): DiffRow => ({ status: "removed", label, a });
const added = (b: string, label = ""): DiffRow => ({ status: "added", label, b });
const changed = (a: string, b: string, label = ""): DiffRow => ({ status: "changed", label, a, b });

describe("diffBodyLines", () => {
  it.each<[string, string, DiffRow[]]>([
    ["", "", [{ status: "same", label: "", value: "No body content", placeholder: true } as DiffRow]],
    ["a\nb\nc", "a\nc", [same("a"), removed("b"), same("c")]],
    ["x", "y", [removed("x"), added("y")]],
    ["a\n", "a", [same("a"), removed("")]],
    ["a\r\nb", "a\nb", [removed("a\r"), added("a"), same("b")]],
    ["", "a\nb", [added("a"), added("b")]],
    ["a\nb", "", [removed("a"), removed("b")]],
  ])("%j against %j", (a, b, rows) => {
    expect(diffBodyLines(a, b)).toEqual(rows);
  });

  it("refuses to diff a side over 2,000 lines, as one change", () => {
    const big = Array.from({ length: 2001 }, (_, i) => `l${i}`).join("\n");
    const rows = diffBodyLines(big, "a\nb\nc");
    expect(rows).toEqual([changed("2001 lines (too large to diff)", "3 lines", "body")]);
  });

  it("diffs 2,000 lines a side exactly", () => {
    const lines = Array.from({ length: 2000 }, (_, i) => `l${i}`);
    const rows = diffBodyLines(lines.join("\n"), lines.join("\n"));
    expect(rows).toHaveLength(2000);
    expect(rows.every((row) => row.status === "same")).toBe(true);
  });
});

describe("diffHeaders", () => {
  it.each<[HeaderPair[], HeaderPair[], DiffRow[]]>([
    [[["Accept", "a"]], [["accept", "a"]], [same("a", "Accept")]],
    [
      [
        ["X", "1"],
        ["x", "2"],
      ],
      [["X", "1, 2"]],
      [same("1, 2", "X")],
    ],
    [[], [["New", ""]], [added("", "New")]],
    [[["Old", "v"]], [], [removed("v", "Old")]],
    [[["A", "v"]], [["a", "V"]], [changed("v", "V", "A")]],
    [
      [["B", "1"]],
      [
        ["c", "2"],
        ["b", "1"],
      ],
      [same("1", "B"), added("2", "c")],
    ],
  ])("%j against %j", (a, b, rows) => {
    expect(diffHeaders(a, b)).toEqual(rows);
  });
});

describe("compareFlows", () => {
  it("gives notes and empty bodies for bare flows, and no changes for the same flow", () => {
    const f = flow({ responseSize: 1536 });
    const result = compareFlows(f, f);
    expect(result.sections.map((s) => s.title)).toEqual([
      "Request",
      "Status",
      "Request headers",
      "Response headers",
      "Request body",
      "Response body",
    ]);
    expect(result.sections[2]).toMatchObject({ rows: [], note: "No request headers on either side" });
    expect(result.sections[3]).toMatchObject({ rows: [], note: "No response headers on either side" });
    expect(result.sections[1].rows[2]).toEqual(same("1.5 KB", "Size"));
    expect(result.sections[4].rows).toEqual([
      { status: "same", label: "", value: "No body content", placeholder: true } as DiffRow,
    ]);
    expect(countChanges(result)).toEqual({ added: 0, removed: 0, changed: 0 });
  });

  it("reads a missing status as a dash and counts every kind of change", () => {
    const a = flow({ status: null, durationMs: null, responseSize: 10, responseBody: "x", path: "/a" });
    const b = flow({ requestHeaders: [["H", "1"]], responseBody: "y", path: "/b" });
    const result = compareFlows(a, b);
    expect(result.sections[0].rows[1]).toEqual(changed("http://127.0.0.1/a", "http://127.0.0.1/b", "URL"));
    expect(result.sections[1].rows).toEqual([
      changed("—", "200", "Status"),
      changed("—", "5 ms", "Duration"),
      changed("10 B", "0 B", "Size"),
    ]);
    expect(result.sections[2].note).toBeUndefined();
    expect(countChanges(result)).toEqual({ added: 2, removed: 1, changed: 4 });
  });
});
