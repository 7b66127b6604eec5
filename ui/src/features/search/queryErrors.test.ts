import { describe, expect, it } from "vitest";
import { readQueryErrors, sameQueryErrors, shownQueryErrors, type QueryError } from "./queryErrors";

const err = (n: number): QueryError => [`bad${n}:`, `unknown filter "bad${n}:"`];

describe("sameQueryErrors", () => {
  it("compares by content, not identity", () => {
    expect(sameQueryErrors([err(1), err(2)], [err(1), err(2)])).toBe(true);
    expect(sameQueryErrors([], [])).toBe(true);
  });

  it.each([
    [[err(1)], [err(2)]],
    [[err(1)], [err(1), err(2)]],
    [[["a", "x"]], [["a", "y"]]],
  ] as QueryError[][][])("tells %j from %j", (a, b) => {
    expect(sameQueryErrors(a, b)).toBe(false);
  });
});

describe("shownQueryErrors", () => {
  it.each([
    [1, 1, 0],
    [3, 3, 0],
    [4, 3, 1],
    [5, 3, 2],
  ])("%i errors show %i and %i more", (n, shown, more) => {
    const got = shownQueryErrors(Array.from({ length: n }, (_, i) => err(i)));
    expect(got.shown).toHaveLength(shown);
    expect(got.more).toBe(more);
  });
});

describe("readQueryErrors", () => {
  it("keeps text pairs only", () => {
    expect(readQueryErrors([["a", "b"], ["c"], "x", [1, 2]])).toEqual([["a", "b"]]);
    expect(readQueryErrors(null)).toEqual([]);
  });
});
