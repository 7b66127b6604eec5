import { describe, expect, it } from "vitest";
import type { RuleHit } from "../types";
import { hitBadge, hitDescription, hitTitle, hitTone, strongestTone } from "./hits";

describe("rule-hit table", () => {
  it.each([
    ["blocked", "BLK", "Blocked before reaching the upstream", "danger"],
    ["allowed", "OK", "Allowed without changes", "neutral"],
    ["map_local", "MAP", "Answered from a local file", "warning"],
    ["map_remote", "RMT", "Forwarded to the mapped target", "warning"],
    ["mock", "MOCK", "Answered by a Mock rule", "warning"],
    ["disconnect", "CUT", "Connection disconnected", "danger"],
    ["throttled", "NET", "Delayed or throttled by a Network rule", "warning"],
    ["rewrite", "RW", "Rewrote the upstream request", "warning"],
    ["rewrite_response", "RWR", "Rewrote the downstream response", "warning"],
    ["reply_from_flow", "HIST", "Answered from a captured flow without upstream access", "warning"],
    ["breakpoint_request", "BP", "Request edited at a breakpoint", "warning"],
    ["breakpoint_response", "BP", "Response edited at a breakpoint", "warning"],
    ["no_caching", "RULE", "no_caching", "neutral"],
    ["toString", "RULE", "toString", "neutral"],
  ])("%s", (action, badge, description, tone) => {
    expect([hitBadge(action), hitDescription(action), hitTone(action)]).toEqual([badge, description, tone]);
  });
});

const hit = (action: string): RuleHit => ({ id: "r", name: "Rule", kind: "mock", action }) as RuleHit;

describe("strongestTone", () => {
  it.each<[string[], string | undefined]>([
    [[], undefined],
    [["no_caching"], "neutral"],
    [["allowed", "blocked", "mock"], "danger"],
    [["allowed", "mock"], "warning"],
  ])("%j", (actions, tone) => {
    expect(strongestTone(actions.map(hit))).toBe(tone);
  });
});

describe("hitTitle", () => {
  it("quotes the rule name with curly quotes", () => {
    expect(hitTitle({ name: "Block ads", action: "blocked" })).toBe(
      "Rule \u201cBlock ads\u201d: Blocked before reaching the upstream",
    );
  });
});
