import { describe, expect, it } from "vitest";
import { clampInspectorWidth, clampSidebarWidth, storedInspectorWidth, storedSidebarWidth } from "./paneWidths";

describe("clampSidebarWidth", () => {
  it.each([
    ["300", 800, 420, 140],
    ["100", 800, 420, 124],
    ["0", 800, 420, 0],
    ["abc", 800, 420, 0],
    ["300", 600, 420, 0],
    ["202", 1440, 420, 202],
    ["900", 1920, 420, 350],
  ])("stored %s in a %i window with inspector %i gives %i", (stored, W, I, want) => {
    expect(clampSidebarWidth(storedSidebarWidth(stored), W, I)).toBe(want);
  });

  it("defaults to 202 when nothing is stored", () => {
    expect(storedSidebarWidth(null)).toBe(202);
  });
});

describe("clampInspectorWidth", () => {
  it.each([
    [500, 800, 202, 358],
    [100, 800, 202, 240],
    [420, 600, 202, 240],
  ])("wanted %i in a %i window with sidebar %i gives %i", (w, W, S, want) => {
    expect(clampInspectorWidth(w, W, S)).toBe(want);
  });

  it.each([
    [null, 420],
    ["-5", 420],
    ["nope", 420],
    ["512", 512],
  ])("stored %s reads as %i", (stored, want) => {
    expect(storedInspectorWidth(stored)).toBe(want);
  });
});
