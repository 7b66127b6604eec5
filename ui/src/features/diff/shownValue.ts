// How much of a compared value the drawer shows. A value longer than
// SHOWN_VALUE_CHARS shows its start and how much is left out: laying out a
// whole 1 MiB line holds the page for seconds, and the row's status already
// says whether the sides differ.
import { countNoun } from "../../lib/harMessages";

export const SHOWN_VALUE_CHARS = 10_000;

export function shownValue(value: string): string {
  if (value.length <= SHOWN_VALUE_CHARS) return value;
  return `${value.slice(0, SHOWN_VALUE_CHARS)} … ${countNoun(value.length - SHOWN_VALUE_CHARS, "more character")}`;
}

/**
 * A value `shownValue` cut, as its start and the count of what it left out
 * ("12 more characters"); null for a value shown whole.
 */
export function cutValueParts(shown: string): { start: string; left: string } | null {
  if (shown.length <= SHOWN_VALUE_CHARS) return null;
  const left = /^ … (\d+ more characters?)$/.exec(shown.slice(SHOWN_VALUE_CHARS));
  return left ? { start: shown.slice(0, SHOWN_VALUE_CHARS), left: left[1] } : null;
}
