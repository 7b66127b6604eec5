import { describe, expect, it } from "vitest";
import { makeFlow } from "../../lib/testing/makeFlow";
import { compareFlows, compareSections, countChanges } from "./compareFlows";
import { FlowsFromMessages, messagesTo } from "./compareMessages";
import { SHOWN_VALUE_CHARS, shownValue } from "./shownValue";

describe("the comparison worker's messages", () => {
  const lines = (n: number, changed: number) =>
    Array.from({ length: n }, (_, i) => `line ${i}${i === changed ? " changed" : ""} ${"x".repeat(40)}`).join("\n");
  const a = makeFlow({ requestBody: "q=1", responseBody: lines(300, 7), requestHeaders: [["A", "1"]] });
  const b = makeFlow({ requestBody: "", responseBody: lines(300, 250), path: "/other", status: 404 });

  it.each([7, 1000, 1 << 20])("carry two flows in pieces of %d characters to the same comparison", (chars) => {
    const messages = messagesTo(a, b, chars);
    const pieces = messages.filter((message) => "piece" in message);
    expect(pieces.every((message) => message.piece.length <= chars)).toBe(true);
    const received = new FlowsFromMessages();
    const flows = messages.map((message) => received.take(message));
    expect(flows.slice(0, -1).every((f) => f === null)).toBe(true);
    const last = flows.at(-1)!;
    expect(compareSections(last.a, last.b)).toEqual(compareFlows(a, b).sections);
    expect(last.a.responseBody).toBe(a.responseBody);
  });
});

describe("compared values", () => {
  it("are cut to what is shown only after the rows are decided", () => {
    const long = "y".repeat(SHOWN_VALUE_CHARS + 5);
    const a = makeFlow({ responseBody: `${long}a`, requestHeaders: [["X", long]] });
    const b = makeFlow({ responseBody: `${long}b`, requestHeaders: [["X", long]] });
    const { sections } = compareFlows(a, b);
    expect(sections[2].rows).toEqual([{ status: "same", label: "X", value: shownValue(long) }]);
    expect(sections[5].rows).toEqual([
      { status: "removed", label: "", a: shownValue(`${long}a`) },
      { status: "added", label: "", b: shownValue(`${long}b`) },
    ]);
    expect(countChanges({ a, b, sections })).toEqual({ added: 1, removed: 1, changed: 0 });
  });
});
