import { describe, expect, it } from "vitest";
import type { Rule } from "../../lib";
import {
  newWorkingRule,
  readDigits,
  ruleKindCaption,
  ruleKindLabel,
  ruleKindOrder,
  ruleKinds,
  ruleSummary,
  splitNames,
  switchRuleKind,
} from "./ruleEditing";

const rule = (patch: Partial<Rule>): Rule => ({ ...newWorkingRule(() => "id-1"), ...patch });

describe("rule kind labels", () => {
  it("label every kind the kind buttons offer, once", () => {
    expect([...ruleKinds].sort()).toEqual([...ruleKindOrder].sort());
  });

  it.each([
    ["mock", "Mock Response"],
    ["reply_from_flow", "Reply from Flow"],
    ["future_kind", "future_kind"],
    ["toString", "toString"],
  ])("%s reads %s", (kind, label) => {
    expect(ruleKindLabel(kind)).toBe(label);
  });
});

describe("readDigits", () => {
  it.each([
    ["", 0],
    ["abc", 0],
    ["1,500 ms", 1500],
    ["418", 418],
    ["9007199254740991", Number.MAX_SAFE_INTEGER],
    ["9007199254740993", Number.MAX_SAFE_INTEGER],
    ["9".repeat(400), Number.MAX_SAFE_INTEGER],
  ])("%j reads as %d", (text, value) => {
    expect(readDigits(text)).toBe(value);
    expect(JSON.stringify({ v: readDigits(text) })).not.toContain("null");
  });
});

describe("switchRuleKind", () => {
  const mockTarget = '{"status":200,"headers":[],"body":"","delayMs":0,"disconnect":false}';
  it.each<[Partial<Rule>, Rule["kind"], string]>([
    [{ kind: "map_remote", target: "http://x" }, "mock", mockTarget],
    [{ kind: "mock", target: mockTarget }, "rewrite", mockTarget],
    [{ kind: "mock", target: mockTarget }, "block", mockTarget],
    [{ kind: "map_remote", target: "http://x" }, "map_local", "http://x"],
    [
      { kind: "mock", target: mockTarget },
      "network",
      '{"delayMs":0,"timeout":false,"close":false,"reset":false,"uploadKbps":0,"downloadKbps":0}',
    ],
    [{ kind: "network", target: '{"delayMs":5}' }, "network", '{"delayMs":5}'],
    [{ kind: "map_local", target: "/tmp/a" }, "breakpoint", '{"stage":"both","method":null}'],
    [{ kind: "allow", target: "" }, "reply_from_flow", '{"flowId":"","refreshTimes":true}'],
  ])("%j to %s gives %s", (from, kind, target) => {
    const next = switchRuleKind(rule(from), kind);
    expect(next).toMatchObject({ kind, target, id: "id-1" });
  });

  it("captions kinds with spaces, upper-cased", () => {
    expect(ruleKindCaption("reply_from_flow")).toBe("REPLY FROM FLOW");
  });
});

describe("ruleSummary", () => {
  it.each<[Rule["kind"], string, string]>([
    ["mock", '{"status":404,"delayMs":250}', "404 · 250ms"],
    ["mock", '{"status":418}', "418"],
    ["mock", '{"disconnect":true}', "disconnect"],
    ["mock", "not json", "200"],
    ["rewrite", "{}", "no changes"],
    [
      "rewrite",
      '{"setHeaders":[["a","1"],["b","2"]],"removeHeaders":["c"],"body":"","responseSetHeaders":[["d","1"]],"responseRemoveHeaders":["e"],"responseBody":"x","delayMs":7}',
      "+2 header · -1 header · body · +1 res header · -1 res header · res body · 7ms",
    ],
    ["network", "{}", "inactive"],
    [
      "network",
      '{"delayMs":10,"uploadKbps":5,"downloadKbps":6,"timeout":true,"reset":true}',
      "10ms · ↑5KB/s · ↓6KB/s · reset",
    ],
    ["reply_from_flow", "{}", "flowId required"],
    ["reply_from_flow", '{"flowId":"abc"}', "flow abc"],
    ["breakpoint", '{"stage":"odd","method":" post "}', "Request + Response · POST"],
    ["map_remote", "", ""],
    ["block", '{"status":1}', '{"status":1}'],
  ])("%s %s reads %j", (kind, target, summary) => {
    expect(ruleSummary({ kind, target })).toBe(summary);
  });
});

it("splits remove-header names at every comma, keeping empty pieces", () => {
  expect(splitNames(" a, b ,,c")).toEqual(["a", "b", "", "c"]);
});
