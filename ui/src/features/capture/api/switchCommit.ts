// Ordered optimistic commits of a backend-owned setting.
//
// Each commit gets a sequence number. The shown value is the value of the
// newest commit that is still in flight or has succeeded; when every commit
// since the last success has failed, it is the newest successful value (or
// the value the backend reported). So a late failure of an earlier commit
// never puts back a value older than a later one, and a late success of an
// earlier commit is shown once every later commit has failed.

type Entry<T> = { seq: number; value: T; state: "pending" | "ok" | "failed" };

export type CommitLog<T> = {
  // Value the backend is known to hold: its own answer or the newest success.
  base: T;
  baseSeq: number;
  nextSeq: number;
  entries: Entry<T>[];
};

export function commitLog<T>(base: T): CommitLog<T> {
  return { base, baseSeq: 0, nextSeq: 1, entries: [] };
}

// The backend's own answer read at start. A commit begun before the answer
// arrived is newer than it, so the answer is then dropped.
export function resetBase<T>(log: CommitLog<T>, base: T): CommitLog<T> {
  return log.nextSeq === 1 ? { ...log, base } : log;
}

export function beginCommit<T>(log: CommitLog<T>, value: T): { log: CommitLog<T>; seq: number } {
  const seq = log.nextSeq;
  return {
    seq,
    log: { ...log, nextSeq: seq + 1, entries: [...log.entries, { seq, value, state: "pending" }] },
  };
}

export function settleCommit<T>(log: CommitLog<T>, seq: number, ok: boolean): CommitLog<T> {
  const entry = log.entries.find((e) => e.seq === seq);
  if (!entry || entry.state !== "pending") return log;
  let { base, baseSeq } = log;
  if (ok && seq > baseSeq) {
    base = entry.value;
    baseSeq = seq;
  }
  const entries = log.entries
    .map((e) => (e.seq === seq ? { ...e, state: ok ? ("ok" as const) : ("failed" as const) } : e))
    // Settled entries at or below the newest success decide nothing any more.
    .filter((e) => e.seq > baseSeq);
  return { ...log, base, baseSeq, entries };
}

export function shownValue<T>(log: CommitLog<T>): T {
  for (let i = log.entries.length - 1; i >= 0; i--) {
    const e = log.entries[i];
    if (e.state !== "failed" && e.seq > log.baseSeq) return e.value;
  }
  return log.base;
}

// Numbers the runs of an action (capture start or stop) so that the outcome
// of an earlier run never overrides what a later run has set.
export type RunSequence = { next: () => number; isLatest: (run: number) => boolean };

export function runSequence(): RunSequence {
  let last = 0;
  return { next: () => ++last, isLatest: (run) => run === last };
}
