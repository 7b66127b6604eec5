import { describe, expect, it } from "vitest";
import { parseRecentActions, pushRecent, rankCommands, scoreTitle, toggleTerm } from "./paletteRank";

const titles = [
  "Start Capture",
  "Stop Capture",
  "Proxy Settings",
  "Restore System Proxy",
  "Clear Traffic",
  "Open Rules",
  "Open Request Comparison",
  "Filter 4xx Client Errors",
  "Filter 5xx Server Errors",
  "Repeat Selected Request",
  "Copy Selected Request URL",
  "Copy Selected Request as cURL",
  "Copy Selected Request as Python (requests)",
];
const commands = titles.map((title, i) => ({ id: `c${i}`, title }));

describe("scoreTitle", () => {
  it.each([
    ["Stop Capture", "cap", 25.4],
    ["Start Capture", "cap", 25.35],
    ["Copy Selected Request as Python (requests)", "cap", 18.9],
    ["Repeat Selected Request", "rep", 54.85],
    ["Restore System Proxy", "rep", 26.0],
    ["Copy Selected Request as Python (requests)", "rep", 19.9],
    ["Open Request Comparison", "rep", 14.85],
  ])("%s for %s scores %d", (title, q, want) => {
    expect(scoreTitle(title, q)).toBeCloseTo(want, 6);
  });

  it("does not match characters out of order", () => {
    expect(scoreTitle("Open Rules", "zz")).toBeNull();
  });
});

describe("rankCommands", () => {
  it("ranks cap as the palette shows it", () => {
    const got = rankCommands(commands, "cap", []).map((c) => c.title);
    expect(got.slice(0, 3)).toEqual(["Stop Capture", "Start Capture", "Copy Selected Request as Python (requests)"]);
  });

  it("ranks rep with the prefix bonus first", () => {
    const got = rankCommands(commands, "rep", []).map((c) => c.title);
    expect(got.slice(0, 4)).toEqual([
      "Repeat Selected Request",
      "Restore System Proxy",
      "Copy Selected Request as Python (requests)",
      "Open Request Comparison",
    ]);
  });

  it("orders equal scores by title", () => {
    const reversed = [...commands].reverse();
    const got = rankCommands(reversed, "x", []).map((c) => c.title);
    expect(got.filter((t) => t.startsWith("Filter"))).toEqual(["Filter 4xx Client Errors", "Filter 5xx Server Errors"]);
  });

  it("lists recent commands first when nothing is typed", () => {
    const got = rankCommands(commands, "  ", ["c4", "c1"]).map((c) => c.id);
    expect(got.slice(0, 4)).toEqual(["c4", "c1", "c0", "c2"]);
  });

  it("shows nothing for text no title holds", () => {
    expect(rankCommands(commands, "qqq", [])).toEqual([]);
  });
});

describe("recent actions", () => {
  it("keeps five, newest first, without repeats", () => {
    let recent: string[] = [];
    for (const id of ["a", "b", "c", "d", "e", "b", "f"]) recent = pushRecent(recent, id);
    expect(recent).toEqual(["f", "b", "e", "d", "c"]);
  });

  it.each([
    [null, [], false],
    ['["a", 1, "b"]', ["a", "b"], false],
    ['{"a":1}', [], false],
    ['["1","2","3","4","5","6"]', ["1", "2", "3", "4", "5"], false],
    ["[oops", [], true],
  ])("reads %s", (text, ids, error) => {
    expect(parseRecentActions(text)).toEqual({ ids, error });
  });
});

describe("toggleTerm", () => {
  it.each([
    ["host:api method:get", "method:get", "host:api"],
    ["host:api", "method:get", "host:api method:get"],
    ["", "status:4xx", "status:4xx"],
    ["  a   method:get  method:get b", "method:get", "a b"],
  ])("%s toggling %s gives %s", (query, term, want) => {
    expect(toggleTerm(query, term)).toBe(want);
  });
});
