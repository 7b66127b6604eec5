// The rules drawer's pure parts: kind tables, a fresh working rule, kind
// switching, the list summary and the numeric field reading.
//
//   ruleKindOrder                  kinds in the order of the kind buttons
//   ruleKindLabels, ruleKinds      labels and kinds in menu order
//   ruleKindLabel(kind)            a stored kind's label, or the kind itself
//   ruleKindCaption(kind)          "REPLY FROM FLOW"
//   newWorkingRule(makeId)         fresh id, kind map_remote, blank texts, on
//   switchRuleKind(rule, kind)     the rule with its kind and target changed
//   ruleSummary(rule)              text after " → " in the list ("" for none)
//   readDigits(text)               digits of the text as a number, clamped to
//                                  2^53−1; no digits give 0
//   splitNames(text)               comma-separated names, pieces trimmed
import type { Rule, RuleKind } from "../../lib";
import {
  defaultMockConfig,
  defaultReplyFromFlowConfig,
  defaultRewriteConfig,
  defaultNetworkConfig,
  describeBreakpointTarget,
  defaultBreakpointConfig,
  parseMockConfig,
  parseNetworkConfig,
  parseReplyFromFlowConfig,
  parseRewriteConfig,
  stringifyBreakpointConfig,
  stringifyMockConfig,
  stringifyNetworkConfig,
  stringifyReplyFromFlowConfig,
  stringifyRewriteConfig,
} from "../../lib";

export const ruleKindOrder: readonly RuleKind[] = [
  "map_remote",
  "map_local",
  "mock",
  "network",
  "rewrite",
  "block",
  "allow",
  "breakpoint",
  "reply_from_flow",
];

/** Each rule kind's label, in the order of the menus that draft rules. */
export const ruleKindLabels: Readonly<Record<RuleKind, string>> = {
  block: "Block",
  allow: "Allow",
  map_local: "Map Local",
  map_remote: "Map Remote",
  mock: "Mock Response",
  network: "Network Conditions",
  rewrite: "Rewrite",
  breakpoint: "Breakpoint",
  reply_from_flow: "Reply from Flow",
};

/** The rule kinds in menu order. */
export const ruleKinds = Object.keys(ruleKindLabels) as RuleKind[];

/** A stored rule's kind label; a kind this page does not know shows as it is. */
export const ruleKindLabel = (kind: string): string =>
  Object.hasOwn(ruleKindLabels, kind) ? ruleKindLabels[kind as RuleKind] : kind;

export const ruleKindDescriptions: Record<string, string> = {
  map_remote: "Forwards matching requests to another host, port or path.",
  map_local: "Answers matching requests with a local single-file response.",
  mock: "Answers matching requests locally: fixed status, headers, body, delay, or a dropped connection.",
  network:
    "Slows down or breaks the real forwarded request (delay, bandwidth cap, or a dropped connection). Unlike Mock, the request still reaches the upstream.",
  rewrite: "Edits the headers and body of matching requests before they reach the upstream.",
  block: "Rejects matching requests with 403 before they reach the upstream.",
  allow: "Exempts matching requests from every Block rule.",
  breakpoint: "Pauses matching requests or responses so you can edit them before they continue.",
  reply_from_flow: "Answers matching requests with a captured flow's response, without reaching the upstream.",
};

export const ruleKindCaption = (kind: string): string => kind.replaceAll("_", " ").toUpperCase();

export function newWorkingRule(makeId: () => string = () => crypto.randomUUID()): Rule {
  return { id: makeId(), name: "", kind: "map_remote", pattern: "", target: "", enabled: true };
}

const defaultTargets: Partial<Record<RuleKind, () => string>> = {
  breakpoint: () => stringifyBreakpointConfig(defaultBreakpointConfig()),
  mock: () => stringifyMockConfig(defaultMockConfig()),
  rewrite: () => stringifyRewriteConfig(defaultRewriteConfig()),
  reply_from_flow: () => stringifyReplyFromFlowConfig(defaultReplyFromFlowConfig()),
};

export function switchRuleKind(rule: Rule, kind: RuleKind): Rule {
  if (kind === "network") {
    const target = rule.kind === "network" ? rule.target : stringifyNetworkConfig(defaultNetworkConfig());
    return { ...rule, kind, target };
  }
  if (rule.target.trim().startsWith("{")) return { ...rule, kind };
  const fresh = defaultTargets[kind];
  return { ...rule, kind, target: fresh ? fresh() : rule.target };
}

function rewriteSummary(target: string): string {
  const c = parseRewriteConfig(target);
  const parts: string[] = [];
  if (c.setHeaders.length > 0) parts.push(`+${c.setHeaders.length} header`);
  if (c.removeHeaders.length > 0) parts.push(`-${c.removeHeaders.length} header`);
  if (c.body !== null) parts.push("body");
  if (c.responseSetHeaders.length > 0) parts.push(`+${c.responseSetHeaders.length} res header`);
  if (c.responseRemoveHeaders.length > 0) parts.push(`-${c.responseRemoveHeaders.length} res header`);
  if (c.responseBody !== null) parts.push("res body");
  if (c.delayMs) parts.push(`${c.delayMs}ms`);
  return parts.length > 0 ? parts.join(" · ") : "no changes";
}

function networkSummary(target: string): string {
  const c = parseNetworkConfig(target);
  const parts: string[] = [];
  if (c.delayMs) parts.push(`${c.delayMs}ms`);
  if (c.uploadKbps) parts.push(`↑${c.uploadKbps}KB/s`);
  if (c.downloadKbps) parts.push(`↓${c.downloadKbps}KB/s`);
  const broken = c.reset ? "reset" : c.close ? "close" : c.timeout ? "timeout" : "";
  if (broken) parts.push(broken);
  return parts.length > 0 ? parts.join(" · ") : "inactive";
}

export function ruleSummary(rule: Pick<Rule, "kind" | "target">): string {
  switch (rule.kind) {
    case "breakpoint":
      return describeBreakpointTarget(rule.target);
    case "mock": {
      const c = parseMockConfig(rule.target);
      if (c.disconnect) return "disconnect";
      return c.delayMs ? `${c.status} · ${c.delayMs}ms` : `${c.status}`;
    }
    case "rewrite":
      return rewriteSummary(rule.target);
    case "network":
      return networkSummary(rule.target);
    case "reply_from_flow": {
      const { flowId } = parseReplyFromFlowConfig(rule.target);
      return flowId ? `flow ${flowId}` : "flowId required";
    }
    default:
      return rule.target;
  }
}

// A long run of digits would parse past the largest exact integer (or to
// Infinity, which JSON writes as null and the backend reads as the default),
// so the value is held at 2^53−1.
export function readDigits(text: string): number {
  const digits = text.replace(/\D+/g, "");
  if (digits === "") return 0;
  const value = Number(digits);
  return value > Number.MAX_SAFE_INTEGER ? Number.MAX_SAFE_INTEGER : value;
}

export const splitNames = (text: string): string[] => text.split(",").map((piece) => piece.trim());
