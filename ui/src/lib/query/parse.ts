// Parser of the flow search query: space-separated AND terms such as
// host:api, status:4xx, -method:options, size:>100kb. Same grammar and error
// texts as the backend's filter, which evaluates the query in the desktop app.
//
//   parseFlowQuery(text)     {terms, errors}; never throws; a bad token adds
//                            one error and no term, the rest still filters
//   queryErrorPairs(errors)  errors as the backend sends them: [token, reason]
//   sameQueryErrors(a, b)    two [token, reason] lists hold the same errors in
//                            the same order (compare answers by content)
//   toggleQueryTerm(q, t)    removes every exact occurrence of term t, or
//                            appends it; pieces joined by single spaces
import { isFilterKey, isStateMarker, type StateMarker } from "./keys";

export type Comparison = ">=" | "<=" | ">" | "<";

export type StatusClass = "2xx" | "3xx" | "4xx" | "5xx";

/** A term without negation. */
export type PositiveTerm =
  | { op: "text"; value: string }
  | { op: "method" | "host" | "type" | "protocol" | "body"; value: string }
  | { op: "status"; value: number | StatusClass }
  | { op: "header"; name: string; value: string | null }
  | { op: "size"; cmp: Comparison; bytes: number }
  | { op: "time"; cmp: Comparison; ms: number }
  | { op: StateMarker };

export type QueryTerm = PositiveTerm | { op: "not"; inner: PositiveTerm };

/** token: the whole offending token as typed (with its "-"). */
export interface FlowQueryError {
  token: string;
  reason: string;
}

/** An error as it leaves the parser or arrives in a `FlowList`. */
export type QueryErrorPair = [string, string];

export interface ParsedFlowQuery {
  terms: QueryTerm[];
  errors: FlowQueryError[];
}

const comparisons: Comparison[] = [">=", "<=", ">", "<"];
const sizeUnits: [string, number][] = [
  ["kb", 1024],
  ["mb", 1048576],
  ["b", 1],
];
const timeUnits: [string, number][] = [
  ["ms", 1],
  ["s", 1000],
  ["m", 60000],
];

/** Splits at runs of white space, dropping empty pieces. */
export function queryTokens(text: string): string[] {
  return text.split(/\s+/).filter((piece) => piece !== "");
}

// A comparison followed by digits with an optional unit suffix; undefined
// when the value has no such form or the amount is not a safe whole number.
function parseMeasure(value: string, units: [string, number][]): { cmp: Comparison; amount: number } | undefined {
  const cmp = comparisons.find((c) => value.startsWith(c));
  if (!cmp) return undefined;
  let rest = value.slice(cmp.length).toLowerCase();
  let factor = 1;
  const unit = units.find(([suffix]) => rest.endsWith(suffix));
  if (unit) {
    rest = rest.slice(0, rest.length - unit[0].length);
    factor = unit[1];
  }
  if (!/^[0-9]+$/.test(rest)) return undefined;
  const amount = Number(rest) * factor;
  return Number.isSafeInteger(amount) ? { cmp, amount } : undefined;
}

// One body (the token without its "-") with a colon: a term or an error text.
function parseFilter(body: string): PositiveTerm | string {
  const colon = body.indexOf(":");
  const key = body.slice(0, colon).toLowerCase();
  const value = body.slice(colon + 1);
  if (!isFilterKey(key)) return `unknown filter "${key}:"`;
  if (value === "") return `"${key}:" needs a value`;
  switch (key) {
    case "header": {
      const eq = value.indexOf("=");
      const name = (eq < 0 ? value : value.slice(0, eq)).toLowerCase();
      if (name === "") return `"header:" needs a name, e.g. header:content-type=json`;
      return { op: "header", name, value: eq < 0 ? null : value.slice(eq + 1).toLowerCase() };
    }
    case "status":
      if (/^[2-5]xx$/i.test(value)) return { op: "status", value: value.toLowerCase() as StatusClass };
      if (/^[0-9]{1,3}$/.test(value)) return { op: "status", value: Number(value) };
      return `"status:" wants a code or 2xx-style class`;
    case "size": {
      const measure = parseMeasure(value, sizeUnits);
      if (!measure) return `"size:" wants a comparison like >100kb`;
      return { op: "size", cmp: measure.cmp, bytes: measure.amount };
    }
    case "time": {
      const measure = parseMeasure(value, timeUnits);
      if (!measure) return `"time:" wants a comparison like >500ms`;
      return { op: "time", cmp: measure.cmp, ms: measure.amount };
    }
    case "is": {
      const marker = value.toLowerCase();
      if (!isStateMarker(marker)) return `"is:" wants flagged, noted, error, ws, replay or passthrough`;
      return { op: marker };
    }
    default:
      return { op: key, value: value.toLowerCase() };
  }
}

export function parseFlowQuery(text: string): ParsedFlowQuery {
  const terms: QueryTerm[] = [];
  const errors: FlowQueryError[] = [];
  for (const token of queryTokens(text)) {
    if (token === "-") {
      errors.push({ token, reason: "expected a condition after '-' (e.g. -method:get)" });
      continue;
    }
    const negated = token.startsWith("-");
    const body = negated ? token.slice(1) : token;
    if (!body.includes(":")) {
      if (negated) errors.push({ token, reason: "negation works on filters, e.g. -method:get" });
      else terms.push({ op: "text", value: body.toLowerCase() });
      continue;
    }
    const term = parseFilter(body);
    if (typeof term === "string") errors.push({ token, reason: term });
    else terms.push(negated ? { op: "not", inner: term } : term);
  }
  return { terms, errors };
}

export function queryErrorPairs(errors: readonly FlowQueryError[]): QueryErrorPair[] {
  return errors.map((error) => [error.token, error.reason]);
}

export function sameQueryErrors(
  a: readonly (readonly [string, string])[] | null | undefined,
  b: readonly (readonly [string, string])[] | null | undefined,
): boolean {
  const left = a ?? [];
  const right = b ?? [];
  return left.length === right.length && left.every((pair, i) => pair[0] === right[i][0] && pair[1] === right[i][1]);
}

export function toggleQueryTerm(query: string, term: string): string {
  const pieces = queryTokens(query);
  const next = pieces.includes(term) ? pieces.filter((piece) => piece !== term) : [...pieces, term];
  return next.join(" ");
}
