import { describe, expect, it } from "vitest";
import { runSequence } from "./captureRuns";

describe("runSequence", () => {
  it("only the newest run is latest", () => {
    const runs = runSequence();
    const first = runs.next();
    expect(runs.isLatest(first)).toBe(true);
    const second = runs.next();
    expect(runs.isLatest(first)).toBe(false);
    expect(runs.isLatest(second)).toBe(true);
  });
});
