// The preview answer of the flow lists: the flows (in their order) that match
// every valid term of the query, and the query's errors as [token, reason]
// pairs in token order, the shape of the backend's FlowList.
//
//   filterFlowsByQuery(flows, query)  {flows, errors}
import type { Flow } from "../types";
import { flowMatchesQuery } from "./match";
import { parseFlowQuery, queryErrorPairs, type QueryErrorPair } from "./parse";

export function filterFlowsByQuery<T extends Flow>(
  flows: readonly T[],
  query: string,
): { flows: T[]; errors: QueryErrorPair[] } {
  const { terms, errors } = parseFlowQuery(query);
  return { flows: flows.filter((flow) => flowMatchesQuery(terms, flow)), errors: queryErrorPairs(errors) };
}
