// The flow list for a query text. The backend filters and answers with
// summaries (no bodies); a new query text starts a new read at once.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const flowsQuery = (query: string) =>
  queryOptions({
    queryKey: ["flows", query] as const,
    queryFn: () => backend.flowSummaries(query),
    refetchInterval: 500,
    // The bridge already keeps every unchanged flow's object, and the grid
    // needs the very list it made to apply a poll's changes.
    structuralSharing: false,
  });

// Every cached flow list, whatever its query: what a write that changes the
// captured flows invalidates.
export const allFlowsQueries = { queryKey: flowsQuery("").queryKey.slice(0, 1) as ["flows"] };

export const useFlows = (query: string) => useQuery(flowsQuery(query));
