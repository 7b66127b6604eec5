import { describe, expect, it } from "vitest";
import { durationText, sizeText, statusTone, timeOfDay } from "./format";

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1048576, "5120.0 KB"],
  ])("%d reads %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("durationText", () => {
  it.each<[number | null | undefined, string]>([
    [null, "Pending"],
    [undefined, "Pending"],
    [0, "0 ms"],
    [12.4, "12 ms"],
    [999.6, "1000 ms"],
    [1000, "1.00 s"],
    [2345, "2.35 s"],
  ])("%j reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});

describe("statusTone", () => {
  it.each<[number | null | undefined, string]>([
    [204, "ok"],
    [101, "ok"],
    [304, "warn"],
    [404, "bad"],
    [503, "bad"],
    [0, "muted"],
    [null, "muted"],
    [undefined, "muted"],
  ])("%j is %s", (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });
});

describe("timeOfDay", () => {
  it("gives a 24-hour time with milliseconds", () => {
    const at = new Date(2026, 0, 2, 14, 3, 7, 125).getTime();
    expect(timeOfDay(at)).toMatch(/^14\D03\D07\D125$/);
    expect(timeOfDay(new Date(2026, 0, 2, 0, 0, 1, 5).getTime())).toMatch(/^00\D00\D01\D005$/);
  });
});
