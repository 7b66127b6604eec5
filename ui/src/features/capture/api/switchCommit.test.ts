import { describe, expect, it } from "vitest";
import { beginCommit, commitLog, resetBase, runSequence, settleCommit, shownValue } from "./switchCommit";

describe("ordered switch commits", () => {
  it("shows the new value at once and keeps it on success", () => {
    const a = beginCommit(commitLog(false), true);
    expect(shownValue(a.log)).toBe(true);
    expect(shownValue(settleCommit(a.log, a.seq, true))).toBe(true);
  });

  it("puts back the earlier value when the only commit fails", () => {
    const a = beginCommit(commitLog(false), true);
    expect(shownValue(settleCommit(a.log, a.seq, false))).toBe(false);
  });

  it("ignores a late failure of an earlier commit after a later success", () => {
    const first = beginCommit(commitLog("off"), "on");
    const second = beginCommit(first.log, "off");
    let log = settleCommit(second.log, second.seq, true);
    log = settleCommit(log, first.seq, false);
    expect(shownValue(log)).toBe("off");
  });

  it("ignores a late failure of an earlier commit while a later one is in flight", () => {
    const first = beginCommit(commitLog(1), 2);
    const second = beginCommit(first.log, 3);
    const log = settleCommit(second.log, first.seq, false);
    expect(shownValue(log)).toBe(3);
  });

  it("a late success of an earlier commit never replaces a later success", () => {
    const first = beginCommit(commitLog(1), 2);
    const second = beginCommit(first.log, 3);
    let log = settleCommit(second.log, second.seq, true);
    log = settleCommit(log, first.seq, true);
    expect(shownValue(log)).toBe(3);
  });

  it("falls back to the newest success when the later commit fails", () => {
    const first = beginCommit(commitLog(1), 2);
    const second = beginCommit(first.log, 3);
    let log = settleCommit(second.log, first.seq, true);
    log = settleCommit(log, second.seq, false);
    expect(shownValue(log)).toBe(2);
  });

  it("drops the backend's first answer when a commit was begun before it", () => {
    const a = beginCommit(commitLog(false), true);
    const failed = settleCommit(resetBase(a.log, false), a.seq, false);
    expect(shownValue(failed)).toBe(false);
    expect(shownValue(resetBase(a.log, false))).toBe(true);
    expect(shownValue(resetBase(commitLog(false), true))).toBe(true);
  });
});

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
