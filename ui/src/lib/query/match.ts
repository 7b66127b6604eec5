// Evaluation of parsed query terms against a flow; the flow's texts are
// lower-cased before comparing (the terms already are).
//
//   flowMatchesQuery(terms, flow)  every term holds (an empty list: true)
//   termMatches(term, flow)        one term
import { searchTypeClass } from "../contentClass";
import { hasNote, headerValue, isFlagged } from "../flowFlags";
import type { Flow } from "../types";
import type { Comparison, QueryTerm } from "./parse";

const websocketProtocols = new Set(["ws", "wss", "websocket", "socket"]);

function compare(actual: number, cmp: Comparison, wanted: number): boolean {
  switch (cmp) {
    case ">=":
      return actual >= wanted;
    case "<=":
      return actual <= wanted;
    case ">":
      return actual > wanted;
    case "<":
      return actual < wanted;
  }
}

const lower = (text: string | null | undefined): string => (text ?? "").toLowerCase();

export function termMatches(term: QueryTerm, flow: Flow): boolean {
  switch (term.op) {
    case "text":
      return [flow.method, flow.host, flow.path].some((field) => lower(field).includes(term.value));
    case "method":
      return lower(flow.method) === term.value;
    case "host":
      return lower(flow.host).includes(term.value);
    case "status": {
      const status = flow.status;
      if (status === null || status === undefined) return false;
      if (typeof term.value === "number") return status === term.value;
      return Math.floor(status / 100) === Number(term.value[0]);
    }
    case "type":
      return searchTypeClass(flow) === term.value;
    case "protocol":
      if (websocketProtocols.has(term.value)) return flow.websocket === true;
      return lower(flow.scheme) === term.value;
    case "body":
      return lower(flow.requestBody).includes(term.value) || lower(flow.responseBody).includes(term.value);
    case "size":
      return compare(flow.responseSize, term.cmp, term.bytes);
    case "time":
      return typeof flow.durationMs === "number" && compare(flow.durationMs, term.cmp, term.ms);
    case "header": {
      const value = headerValue(flow, term.name);
      if (value === undefined) return false;
      return term.value === null || value.toLowerCase().includes(term.value);
    }
    case "flagged":
      return isFlagged(flow);
    case "noted":
      return hasNote(flow);
    case "error":
      return typeof flow.error === "string" && flow.error !== "";
    case "ws":
      return flow.websocket === true;
    case "replay":
      return flow.origin === "replay";
    case "passthrough":
      return flow.origin === "passthrough";
    case "not":
      return !termMatches(term.inner, flow);
  }
}

export function flowMatchesQuery(terms: readonly QueryTerm[], flow: Flow): boolean {
  return terms.every((term) => termMatches(term, flow));
}
