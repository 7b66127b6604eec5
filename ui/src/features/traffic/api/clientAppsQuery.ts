// The client applications of the listed connections. The application behind
// a connection is found once, when it is accepted, so a connection that has
// its answer is not asked about again: under live traffic every poll lists
// new connections, and asking for all of them again would send and parse
// every listed id twice a second and draw the workspace once more for each
// answer. Only connections without an application when the list changed
// are asked (again every 1.5 s while there are any); what is known stays
// while a new id set loads.
import { useEffect, useMemo, useRef, useState } from "react";
import { keepPreviousData, queryOptions, useQuery } from "@tanstack/react-query";
import { backend, type ClientApp } from "../../../backend";

export type ClientApps = Record<string, ClientApp>;

export const clientAppsQuery = (connectionIds: readonly string[]) =>
  queryOptions({
    queryKey: ["client-apps", connectionIds.join(",")] as const,
    queryFn: () => backend.clientApps([...connectionIds]),
    refetchInterval: 1500,
    placeholderData: keepPreviousData,
    // Each set of ids is asked once and its answer merged into what the
    // workspace knows, so a set's entry is of no use once the next set is
    // asked; under live traffic that is every poll, and the cache's usual
    // five minutes would keep hundreds of them, with their id lists.
    gcTime: 0,
  });

/** The ids of `connectionIds` that `known` has no application for, in their order. */
export function unansweredIds(connectionIds: readonly string[], known: ClientApps): string[] {
  return connectionIds.filter((id) => !Object.hasOwn(known, id));
}

/**
 * `known` with the applications of `answer` added, keeping only the listed
 * connections; `known` itself when the answer adds nothing new, so that
 * nothing downstream sees a change.
 */
export function withAnswer(known: ClientApps, answer: ClientApps, connectionIds: readonly string[]): ClientApps {
  const fresh = Object.keys(answer).some(
    (id) => known[id]?.name !== answer[id].name || known[id]?.icon !== answer[id].icon,
  );
  if (!fresh) return known;
  const next: ClientApps = {};
  for (const id of connectionIds) {
    const app = Object.hasOwn(answer, id) ? answer[id] : Object.hasOwn(known, id) ? known[id] : undefined;
    if (app) next[id] = app;
  }
  return next;
}

/** The applications of `connectionIds` known so far, by connection id. */
export function useClientApps(connectionIds: readonly string[]): ClientApps {
  const [known, setKnown] = useState<ClientApps>({});
  // What is asked follows the listed ids only: an answer does not start
  // another call, the ids it left unanswered are asked again on the timer.
  const knownRef = useRef(known);
  knownRef.current = known;
  const unanswered = useMemo(() => unansweredIds(connectionIds, knownRef.current), [connectionIds]);
  const { data } = useQuery({ ...clientAppsQuery(unanswered), enabled: unanswered.length > 0 });
  const listedRef = useRef(connectionIds);
  listedRef.current = connectionIds;
  useEffect(() => {
    if (data) setKnown((held) => withAnswer(held, data, listedRef.current));
  }, [data]);
  return known;
}
