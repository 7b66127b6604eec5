import { describe, expect, it } from "vitest";
import { formatHeaderText, parseHeaderText } from "./headerText";

describe("parseHeaderText", () => {
  it.each<[string, [string, string][], string[]]>([
    ["", [], []],
    [
      "Accept: */*\nX-Empty:\n\n  Host : a:b:c  ",
      [
        ["Accept", "*/*"],
        ["X-Empty", ""],
        ["Host", "a:b:c"],
      ],
      [],
    ],
    [":authority: x\nOk: 1", [["Ok", "1"]], ['":authority: x" is not a "Name: value" header line']],
    ["  no colon here ", [], ['"no colon here" is not a "Name: value" header line']],
    [
      "A: 1\r\nB: 2",
      [
        ["A", "1"],
        ["B", "2"],
      ],
      [],
    ],
  ])("%j", (text, headers, errors) => {
    expect(parseHeaderText(text)).toEqual({ headers, errors });
  });
});

describe("formatHeaderText", () => {
  it("writes one Name: value line per header, no final line feed", () => {
    expect(
      formatHeaderText([
        ["Accept", "*/*"],
        ["X", ""],
      ]),
    ).toBe("Accept: */*\nX: ");
    expect(formatHeaderText([])).toBe("");
  });

  it("reads back what it writes", () => {
    const headers: [string, string][] = [
      ["Content-Type", "application/json"],
      ["X-Time", "12:00:01"],
    ];
    expect(parseHeaderText(formatHeaderText(headers))).toEqual({ headers, errors: [] });
  });
});
