// Summary of a flow's rule hits: a badge, a sentence and a tone per action.
//
//   hitBadge(action)        "BLK", "MOCK", …; "RULE" for other actions
//   hitDescription(action)  one sentence; other actions: the action text
//   hitTone(action)         "neutral" | "warning" | "danger"
//   strongestTone(hits)     the strongest tone of the hits, undefined for none
//   hitTitle(hit)           Rule “name”: description
import type { RuleHit } from "../types";

export type HitTone = "neutral" | "warning" | "danger";

const toneRank: Record<HitTone, number> = { neutral: 0, warning: 1, danger: 2 };

const hitTable: Record<string, [string, string, HitTone]> = {
  blocked: ["BLK", "Blocked before reaching the upstream", "danger"],
  allowed: ["OK", "Allowed without changes", "neutral"],
  map_local: ["MAP", "Answered from a local file", "warning"],
  map_remote: ["RMT", "Forwarded to the mapped target", "warning"],
  mock: ["MOCK", "Answered by a Mock rule", "warning"],
  disconnect: ["CUT", "Connection disconnected", "danger"],
  throttled: ["NET", "Delayed or throttled by a Network rule", "warning"],
  rewrite: ["RW", "Rewrote the upstream request", "warning"],
  rewrite_response: ["RWR", "Rewrote the downstream response", "warning"],
  reply_from_flow: ["HIST", "Answered from a captured flow without upstream access", "warning"],
  breakpoint_request: ["BP", "Request edited at a breakpoint", "warning"],
  breakpoint_response: ["BP", "Response edited at a breakpoint", "warning"],
};

const known = (action: string) => (Object.hasOwn(hitTable, action) ? hitTable[action] : undefined);

export function hitBadge(action: string): string {
  return known(action)?.[0] ?? "RULE";
}

export function hitDescription(action: string): string {
  return known(action)?.[1] ?? action;
}

export function hitTone(action: string): HitTone {
  return known(action)?.[2] ?? "neutral";
}

export function strongestTone(hits: readonly Pick<RuleHit, "action">[] | null | undefined): HitTone | undefined {
  if (!hits || hits.length === 0) return undefined;
  let strongest: HitTone = "neutral";
  for (const hit of hits) {
    const tone = hitTone(hit.action);
    if (toneRank[tone] > toneRank[strongest]) strongest = tone;
  }
  return strongest;
}

export function hitTitle(hit: Pick<RuleHit, "name" | "action">): string {
  return `Rule \u201c${hit.name}\u201d: ${hitDescription(hit.action)}`;
}
