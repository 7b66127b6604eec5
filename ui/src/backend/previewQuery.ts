// The preview answer of the flow lists: the samples that match the search
// query, with the query's errors.
import { filterFlowsByQuery } from "../lib/query/filter";
import type { Flow, FlowList } from "./types";

export function filterPreviewFlows(flows: readonly Flow[], query: string): FlowList {
  return filterFlowsByQuery(flows, query);
}
