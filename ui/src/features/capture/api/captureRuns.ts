// Numbers the runs of an action (capture start or stop) so that the outcome
// of an earlier run never overrides what a later run has set.
export type RunSequence = { next: () => number; isLatest: (run: number) => boolean };

export function runSequence(): RunSequence {
  let last = 0;
  return { next: () => ++last, isLatest: (run) => run === last };
}
