import { describe, expect, it } from "vitest";
import { cutValueParts, SHOWN_VALUE_CHARS, shownValue } from "./shownValue";

describe("shownValue", () => {
  it.each([
    ["", ""],
    ["x".repeat(SHOWN_VALUE_CHARS), "x".repeat(SHOWN_VALUE_CHARS)],
    ["x".repeat(SHOWN_VALUE_CHARS + 1), `${"x".repeat(SHOWN_VALUE_CHARS)} … 1 more character`],
    ["y".repeat(1024 * 1024), `${"y".repeat(SHOWN_VALUE_CHARS)} … ${1024 * 1024 - SHOWN_VALUE_CHARS} more characters`],
  ])("shows a value of %# as its start and what is left out", (value, shown) => {
    expect(shownValue(value)).toBe(shown);
  });

  it.each([
    ["x".repeat(SHOWN_VALUE_CHARS), null],
    ["x".repeat(SHOWN_VALUE_CHARS + 1), { start: "x".repeat(SHOWN_VALUE_CHARS), left: "1 more character" }],
    [
      "y".repeat(1024 * 1024),
      { start: "y".repeat(SHOWN_VALUE_CHARS), left: `${1024 * 1024 - SHOWN_VALUE_CHARS} more characters` },
    ],
  ])("parts of the shown value of %#", (value, parts) => {
    expect(cutValueParts(shownValue(value))).toEqual(parts);
  });
});
