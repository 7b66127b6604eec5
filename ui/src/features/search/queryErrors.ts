// Parse errors of the flow list answer, as pairs of token and message.

export type QueryError = readonly [token: string, message: string];

// Whether two error lists say the same, pair by pair: every poll answer is
// a new array, so identity says nothing.
export { sameQueryErrors } from "../../lib";

// The errors that the list shows (the first three) and how many are left.
export function shownQueryErrors(errors: readonly QueryError[]): { shown: QueryError[]; more: number } {
  return { shown: errors.slice(0, 3), more: Math.max(0, errors.length - 3) };
}

// Reads the errors of an answer; anything that is not a pair of texts is skipped.
export function readQueryErrors(value: unknown): QueryError[] {
  if (!Array.isArray(value)) return [];
  const out: QueryError[] = [];
  for (const item of value) {
    if (Array.isArray(item) && typeof item[0] === "string" && typeof item[1] === "string") out.push([item[0], item[1]]);
  }
  return out;
}
