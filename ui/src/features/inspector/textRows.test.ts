import { describe, expect, it } from "vitest";
import { rowAt, rowSegments, splitRows } from "./textRows";

const rowsOf = (text: string, columns: number) => {
  const rows = splitRows(text, columns);
  return Array.from(rows.starts, (start, i) => text.slice(start, rows.ends[i]));
};

describe("splitRows", () => {
  it.each<[string, number, string[]]>([
    ["", 4, [""]],
    ["ab\ncd", 4, ["ab", "cd"]],
    ["ab\n", 4, ["ab", ""]],
    ["\n\n", 4, ["", "", ""]],
    ["abcdefghij\nk", 4, ["abcd", "efgh", "ij", "k"]],
    ["abcd\nefgh", 4, ["abcd", "efgh"]],
  ])("splits %j at %i columns", (text, columns, expected) => {
    expect(rowsOf(text, columns)).toEqual(expected);
  });
  it("grows past its first allocation", () => {
    const text = "x\n".repeat(5000);
    expect(splitRows(text).starts.length).toBe(5001);
  });
});

describe("rowAt", () => {
  it("finds the row that holds an offset", () => {
    const rows = splitRows("abcdefghij\nk", 4);
    expect([0, 3, 4, 9, 10, 11].map((at) => rowAt(rows, at))).toEqual([0, 0, 1, 2, 2, 3]);
  });
});

describe("rowSegments", () => {
  const text = "one two three two";
  const matches = [
    { index: 4, length: 3 },
    { index: 14, length: 3 },
  ];
  it.each<[string, number, number, number, [string, number][]]>([
    [
      "a whole row",
      0,
      text.length,
      2,
      [
        ["one ", -1],
        ["two", 0],
        [" three ", -1],
        ["two", 1],
      ],
    ],
    [
      "a row that cuts a match",
      5,
      15,
      2,
      [
        ["wo", 0],
        [" three ", -1],
        ["t", 1],
      ],
    ],
    [
      "only the marked matches",
      0,
      text.length,
      1,
      [
        ["one ", -1],
        ["two", 0],
        [" three two", -1],
      ],
    ],
    ["a row without matches", 7, 14, 2, [[" three ", -1]]],
    ["an empty row", 3, 3, 2, [["", -1]]],
  ])("splits %s", (_, start, end, marked, expected) => {
    expect(rowSegments(text, start, end, matches, marked).map((s) => [s.text, s.match])).toEqual(expected);
  });
});
