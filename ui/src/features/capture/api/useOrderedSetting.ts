// A backend-owned setting read once and switched optimistically.
//
// Commits of one setting share a mutation scope, so the backend receives
// them one after another in the order they were made. The shown value is
// the newest commit still under way, else the value the backend holds: its
// answer to the read, replaced by each commit that succeeds. A failed commit
// therefore shows the setting as it was before it again, and a late failure
// of an earlier commit never puts back a value older than a later one. A
// commit begun before the read has answered drops that answer, which may be
// older than the commit.
import { useEffect } from "react";
import {
  useMutation,
  useMutationState,
  useQuery,
  useQueryClient,
  type QueryClient,
  type QueryKey,
  type UseQueryOptions,
} from "@tanstack/react-query";

export type SettingOptions<T, K extends QueryKey = QueryKey> = {
  // The read: a factory's options, read once (no interval, no retry).
  query: UseQueryOptions<T, Error, T, K>;
  // Shown until the read answers, and after a failed read.
  initial: T;
  send: (value: T) => Promise<unknown>;
  onCommitError: (error: unknown) => void;
  onReadError: (error: unknown) => void;
};

// The options of the commits of the setting read by `queryKey`.
export function settingCommitOptions<T>(
  client: QueryClient,
  queryKey: QueryKey,
  send: (value: T) => Promise<unknown>,
  onError: (error: unknown) => void,
) {
  return {
    mutationKey: [...queryKey, "commit"],
    scope: { id: JSON.stringify(queryKey) },
    mutationFn: send,
    onMutate: () => client.cancelQueries({ queryKey, exact: true }),
    onSuccess: (_: unknown, value: T) => client.setQueryData(queryKey, value),
    onError,
  };
}

// The value to show: the newest pending commit, else the read, else `initial`.
export function shownSetting<T>(pending: readonly T[], read: T | undefined, initial: T): T {
  return pending.length > 0 ? pending[pending.length - 1] : (read ?? initial);
}

// The values of the pending commits of a setting, oldest first.
export function pendingCommits<T>(mutations: readonly { mutationId: number; state: { variables: unknown } }[]): T[] {
  return [...mutations].sort((a, b) => a.mutationId - b.mutationId).map((m) => m.state.variables as T);
}

export function useOrderedSetting<T, K extends QueryKey>(options: SettingOptions<T, K>) {
  const { query, initial, send, onCommitError, onReadError } = options;
  const client = useQueryClient();
  const read = useQuery({ ...query, refetchInterval: false, staleTime: Infinity, retry: false });
  const commit = useMutation(settingCommitOptions(client, query.queryKey, send, onCommitError));
  const pending = useMutationState({
    filters: { mutationKey: [...query.queryKey, "commit"], status: "pending" },
    select: (mutation) => mutation,
  });

  useEffect(() => {
    if (read.error) onReadError(read.error);
  }, [read.error, onReadError]);

  return [shownSetting(pendingCommits<T>(pending), read.data, initial), commit.mutate] as const;
}
