// Completion of the token before the caret in the search box.
//
//   completeFlowQuery(text, flows)  {start, syntax, items} for the run of
//     non-white-space at the end of text, or undefined when nothing fits.
//     The box replaces text from `start` on with the chosen item's `insert`
//     (typing "stat" offers "status:"; "status:" offers 2xx … and the listed
//     codes). `flows` are the flows currently listed.
//   applyCompletion(text, completion, item)  the query after choosing item:
//     the text before `start`, the item's insert and one space ("stat" with
//     the status item gives "status: ")
import { searchTypeClass } from "../contentClass";
import type { Flow } from "../types";
import { filterHelp, filterKeys, isFilterKey, keySyntax, stateMarkers, type FilterKey } from "./keys";

export interface CompletionItem {
  /** Replaces the text from `start` to the end. */
  insert: string;
  label: string;
  /** Small text beside the label; empty when there is none. */
  detail: string;
}

export interface FlowQueryCompletion {
  /** Character offset where the completed token begins. */
  start: number;
  /** One-line help shown above the items. */
  syntax: string;
  items: CompletionItem[];
}

const maxValueItems = 6;
const bodyFlowLimit = 300;
const bodyCharLimit = 4000;

// Distinct values, most frequent first; ties keep first-occurrence order.
function rankByCount(values: Iterable<string>): string[] {
  const counts = new Map<string, number>();
  for (const value of values) counts.set(value, (counts.get(value) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([value]) => value);
}

// Ranked candidates that begin with the partial value, at most six.
function pick(candidates: Iterable<string>, partial: string): string[] {
  const prefix = partial.toLowerCase();
  return rankByCount(candidates)
    .filter((value) => value.toLowerCase().startsWith(prefix))
    .slice(0, maxValueItems);
}

function* headerPairs(flows: readonly Flow[]) {
  for (const flow of flows) {
    yield* flow.requestHeaders ?? [];
    yield* flow.responseHeaders ?? [];
  }
}

function* bodyWords(flows: readonly Flow[]) {
  for (const flow of flows.slice(0, bodyFlowLimit)) {
    for (const body of [flow.requestBody, flow.responseBody]) {
      if (!body) continue;
      for (const word of body.slice(0, bodyCharLimit).match(/[\p{L}\p{N}_.-]{3,}/gu) ?? []) {
        yield word.toLowerCase();
      }
    }
  }
}

function valueItems(key: FilterKey, partial: string, flows: readonly Flow[]): CompletionItem[] {
  const plain = (values: string[]): CompletionItem[] =>
    values.map((value) => ({ insert: `${key}:${value}`, label: value, detail: "" }));
  switch (key) {
    case "method":
      return plain(
        pick(
          flows.map((flow) => flow.method),
          partial,
        ),
      );
    case "host":
      return plain(
        pick(
          flows.map((flow) => flow.host),
          partial,
        ),
      );
    case "status": {
      const codes = flows
        .map((flow) => flow.status)
        .filter((status): status is number => typeof status === "number")
        .map(String);
      return plain(pick(["2xx", "3xx", "4xx", "5xx", ...new Set(codes)], partial));
    }
    case "type":
      return plain(pick(flows.map(searchTypeClass), partial));
    case "protocol":
      return plain(pick(["https", "http", "ws", "wss"], partial));
    case "is": {
      const prefix = partial.toLowerCase();
      return plain(stateMarkers.filter((marker) => marker.startsWith(prefix)));
    }
    case "header": {
      const eq = partial.indexOf("=");
      if (eq < 0) {
        const names = [...headerPairs(flows)].map(([name]) => name.toLowerCase());
        return pick(names, partial).map((name) => ({
          insert: `header:${name}=`,
          label: `${name}=`,
          detail: "Continue with a value",
        }));
      }
      const name = partial.slice(0, eq).toLowerCase();
      const values = [...headerPairs(flows)]
        .filter(([headerName]) => headerName.toLowerCase() === name)
        .map(([, value]) => value);
      return pick(values, partial.slice(eq + 1)).map((value) => ({
        insert: `header:${name}=${value.toLowerCase()}`,
        label: value,
        detail: "",
      }));
    }
    case "body":
      return plain(pick(bodyWords(flows), partial));
    case "size":
    case "time":
      return [];
  }
}

export function completeFlowQuery(text: string, flows: readonly Flow[]): FlowQueryCompletion | undefined {
  const token = /\S*$/.exec(text)?.[0] ?? "";
  const start = text.length - token.length;
  const colon = token.indexOf(":");
  if (colon < 0) {
    const prefix = token.toLowerCase();
    const items = filterKeys
      .filter((key) => key.startsWith(prefix))
      .map((key) => ({ insert: `${key}:`, label: `${key}:`, detail: filterHelp[key] }));
    return items.length > 0 ? { start, syntax: keySyntax, items } : undefined;
  }
  const key = token.slice(0, colon).toLowerCase();
  if (!isFilterKey(key)) return undefined;
  return { start, syntax: filterHelp[key], items: valueItems(key, token.slice(colon + 1), flows) };
}

export function applyCompletion(
  text: string,
  completion: Pick<FlowQueryCompletion, "start">,
  item: Pick<CompletionItem, "insert">,
): string {
  return `${text.slice(0, completion.start)}${item.insert} `;
}
