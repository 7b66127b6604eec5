// What the preferences window shows of the backend: the proxy helper's
// approval state, the diagnostic log's status and the database's size.
// None of them polls: the window loads each when it opens, and the helper
// state and the database size again whenever the window regains focus.
import { queryOptions, useQuery, useQueryClient, type UseQueryOptions } from "@tanstack/react-query";
import { useCallback } from "react";
import { backend } from "../../../backend";

const onRequest = { refetchInterval: false, retry: false } as const;

export const helperStatusQuery = () =>
  queryOptions({
    queryKey: ["preferences", "helper-status"] as const,
    queryFn: async () => (await backend.systemProxyHelperStatus()).status as string,
    ...onRequest,
  });

export const diagnosticLogStatusQuery = () =>
  queryOptions({
    queryKey: ["preferences", "diagnostic-log-status"] as const,
    queryFn: () => backend.diagnosticLogStatus(),
    ...onRequest,
  });

export const databaseStatsQuery = () =>
  queryOptions({
    queryKey: ["preferences", "database-stats"] as const,
    queryFn: () => backend.databaseStats(),
    ...onRequest,
  });

/**
 * The last loaded value of one state (undefined until the first load
 * succeeds) and the operation that loads it afresh; the load rejects with
 * the backend's failure and leaves the last value in place.
 */
export function useLoadedState<T, K extends readonly string[]>(query: () => UseQueryOptions<T, Error, T, K>) {
  const client = useQueryClient();
  const { data } = useQuery({ ...query(), enabled: false });
  const load = useCallback(() => client.fetchQuery(query()), [client, query]);
  return { data, load };
}
