// The full record of one flow, bodies included; read only while it is open.
// The backend stores a flow once, when its exchange is over, and afterwards
// only its flag and note change, through writes that refresh this read
// themselves (as deleting and clearing do). So the read is repeated only
// until the stored record comes: a record of megabytes is never read,
// encoded and compared again each second while it sits in the inspector or
// a comparison slot.
import { queryOptions, useQuery } from "@tanstack/react-query";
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
