// The full record of one flow, bodies included; read only while it is open.
// The backend stores a flow once, when its exchange is over, and afterwards
// only its flag and note change, through writes that refresh this read
// themselves (as deleting and clearing do). So the read is repeated only
// until the stored record comes: a record of megabytes is never read,
// encoded and compared again each second while it sits in the inspector or
// a comparison slot.
import { useEffect, useRef, useState } from "react";
import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import type { Flow } from "../../../backend";

/** The read's refresh interval: every second until the stored record has come, then none. */
export const flowDetailInterval = (held: Flow | null | undefined): number | false => (held ? false : 1000);

export const flowDetailQuery = (id: string) =>
  queryOptions({
    queryKey: ["flow", id] as const,
    queryFn: () => backend.flowDetail(id),
    refetchInterval: (query) => flowDetailInterval(query.state.data),
  });

/** Every flow's read, for writes that change or remove stored flows. */
export const allFlowDetails = { queryKey: ["flow"] as const };

export const useFlowDetail = (id: string | null) => useQuery({ ...flowDetailQuery(id ?? ""), enabled: id !== null });

/**
 * Lets go of a selected flow that is no longer stored (deleted or cleared
 * from another window or client): once the list stops naming it, its record
 * is read again, and when the store, which held it before, answers that it
 * holds no such flow, `onGone` runs. A flow only hidden by the search keeps
 * its record and stays; a stream not stored yet is never let go here.
 */
export function useReleaseRemovedFlow(id: string | null, listed: boolean, onGone: () => void) {
  const client = useQueryClient();
  const detail = useFlowDetail(id);
  const [stored, setStored] = useState<string | null>(null);
  if (id !== null && detail.data && stored !== id) setStored(id);
  const goneRef = useRef(onGone);
  useEffect(() => {
    goneRef.current = onGone;
  });
  useEffect(() => {
    if (id !== null && !listed) void client.invalidateQueries({ queryKey: flowDetailQuery(id).queryKey, exact: true });
  }, [client, id, listed]);
  const gone =
    id !== null && stored === id && !listed && detail.isSuccess && !detail.isFetching && detail.data === null;
  useEffect(() => {
    if (gone) goneRef.current();
  }, [gone]);
}
