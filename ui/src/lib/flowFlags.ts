// Flag colours of a flow and the small readers that the table, sidebar,
// inspector, search and preview data share, so they read a flow alike.
//
//   flagColors            the seven colours, in the flag picker's order
//   flagLabels            colour -> English label ("Red" …)
//   isFlagColor(text)     exactly one of the seven (lower case)
//   normalizeFlag(value)  trimmed colour, or undefined
//   flagClassName(flag)   "flag-<colour>" for a known colour, or undefined
//   isFlagged(flow)       the flow carries a flag (any text)
//   hasNote(flow)         the trimmed comment is not empty
//   headerValue(flow, n)  first header named n (lower case), request headers
//                         before response headers; undefined when none
import type { Flow } from "./types";

export const flagColors = ["red", "orange", "yellow", "green", "blue", "purple", "gray"] as const;

export type FlagColor = (typeof flagColors)[number];

export const flagLabels: Record<FlagColor, string> = {
  red: "Red",
  orange: "Orange",
  yellow: "Yellow",
  green: "Green",
  blue: "Blue",
  purple: "Purple",
  gray: "Gray",
};

export function isFlagColor(value: unknown): value is FlagColor {
  return typeof value === "string" && (flagColors as readonly string[]).includes(value);
}

export function normalizeFlag(value: string | null | undefined): FlagColor | undefined {
  const trimmed = typeof value === "string" ? value.trim() : "";
  return isFlagColor(trimmed) ? trimmed : undefined;
}

export function flagClassName(flag: string | null | undefined): string | undefined {
  return isFlagColor(flag) ? `flag-${flag}` : undefined;
}

export function isFlagged(flow: Pick<Flow, "flag">): boolean {
  return flow.flag !== undefined && flow.flag !== null;
}

export function hasNote(flow: Pick<Flow, "comment">): boolean {
  return typeof flow.comment === "string" && flow.comment.trim() !== "";
}

export function headerValue(flow: Pick<Flow, "requestHeaders" | "responseHeaders">, name: string): string | undefined {
  for (const list of [flow.requestHeaders, flow.responseHeaders]) {
    for (const pair of list ?? []) {
      if (pair[0].toLowerCase() === name) return pair[1];
    }
  }
  return undefined;
}
