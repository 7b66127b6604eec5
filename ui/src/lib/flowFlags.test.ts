import { describe, expect, it } from "vitest";
import { flagClassName, hasNote, headerValue, isFlagged, normalizeFlag } from "./flowFlags";
import { makeFlow } from "./testing/makeFlow";

describe("normalizeFlag", () => {
  it.each<[string | null | undefined, string | undefined]>([
    ["  red  ", "red"],
    ["gray", "gray"],
    ["Red", undefined],
    ["crimson", undefined],
    ["   ", undefined],
    [undefined, undefined],
    [null, undefined],
  ])("%j gives %j", (value, flag) => {
    expect(normalizeFlag(value)).toBe(flag);
  });
});

describe("flagClassName", () => {
  it.each<[string | undefined, string | undefined]>([
    ["red", "flag-red"],
    ["purple", "flag-purple"],
    ["crimson", undefined],
    [" red", undefined],
    [undefined, undefined],
  ])("%j gives %j", (flag, className) => {
    expect(flagClassName(flag)).toBe(className);
  });
});

describe("isFlagged and hasNote", () => {
  it.each([
    [{ flag: "red" }, true],
    [{ flag: "crimson" }, true],
    [{}, false],
  ])("%j flagged: %s", (fields, flagged) => {
    expect(isFlagged(makeFlow(fields))).toBe(flagged);
  });

  it.each([
    [{ comment: "check" }, true],
    [{ comment: "  \n " }, false],
    [{ comment: "" }, false],
    [{}, false],
  ])("%j noted: %s", (fields, noted) => {
    expect(hasNote(makeFlow(fields))).toBe(noted);
  });
});

describe("headerValue", () => {
  const flow = makeFlow({
    requestHeaders: [
      ["X-One", "req"],
      ["x-one", "second"],
    ],
    responseHeaders: [
      ["X-ONE", "resp"],
      ["Server", "edge"],
    ],
  });
  it.each([
    ["x-one", "req"],
    ["server", "edge"],
    ["missing", undefined],
  ])("%s gives %j", (name, value) => {
    expect(headerValue(flow, name)).toBe(value);
  });
});
