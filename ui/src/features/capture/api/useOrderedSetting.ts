// A backend-owned setting switched optimistically, its commits ordered by
// sequence number (see switchCommit.ts).
import { useCallback, useRef, useState } from "react";
import { beginCommit, commitLog, resetBase, settleCommit, shownValue, type CommitLog } from "./switchCommit";

export function useOrderedSetting<T>(initial: T) {
  const logRef = useRef<CommitLog<T> | null>(null);
  if (logRef.current === null) logRef.current = commitLog(initial);
  const [shown, setShown] = useState<T>(initial);

  const update = useCallback((next: CommitLog<T>) => {
    logRef.current = next;
    setShown(shownValue(next));
  }, []);

  // The backend's answer at start; dropped when a commit was begun before it.
  const receive = useCallback((value: T) => update(resetBase(logRef.current as CommitLog<T>, value)), [update]);

  // Shows `value` at once, sends it, and settles by the answer.
  const commit = useCallback(
    (value: T, send: (value: T) => Promise<unknown>, onError: (error: unknown) => void) => {
      const begun = beginCommit(logRef.current as CommitLog<T>, value);
      update(begun.log);
      send(value).then(
        () => update(settleCommit(logRef.current as CommitLog<T>, begun.seq, true)),
        (error: unknown) => {
          onError(error);
          update(settleCommit(logRef.current as CommitLog<T>, begun.seq, false));
        },
      );
    },
    [update],
  );

  return [shown, commit, receive] as const;
}
