import { describe, expect, it } from "vitest";
import {
  describeBreakpointTarget,
  formatRemaining,
  parseBreakpointConfig,
  parseStatusCode,
  stringifyBreakpointConfig,
  type BreakpointConfig,
} from "./breakpoint";

describe("parseStatusCode", () => {
  it.each<[string, number | undefined]>([
    [" 204 ", 204],
    ["100", 100],
    ["599", 599],
    ["200.0", 200],
    ["2e2", 200],
    ["99", undefined],
    ["600", undefined],
    ["20.5", undefined],
    ["", undefined],
    ["abc", undefined],
  ])("%j gives %j", (text, code) => {
    expect(parseStatusCode(text)).toBe(code);
  });
});

describe("formatRemaining", () => {
  it.each([
    [0, "0s"],
    [-5000, "0s"],
    [1, "1s"],
    [42000, "42s"],
    [59000, "59s"],
    [59001, "1m 00s"],
    [61500, "1m 02s"],
    [300000, "5m 00s"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatRemaining(ms)).toBe(text);
  });
});

describe("parseBreakpointConfig", () => {
  it.each<[string, BreakpointConfig]>([
    ['{"stage":"request","method":"post"}', { stage: "request", method: "POST" }],
    ['{"stage":"response","method":" get "}', { stage: "response", method: "GET" }],
    ['{"stage":"both","method":"*"}', { stage: "both", method: null }],
    ['{"stage":"later","method":""}', { stage: "both", method: null }],
    ['{"method":5}', { stage: "both", method: null }],
    ["[1,2]", { stage: "both", method: null }],
    ["null", { stage: "both", method: null }],
    ["", { stage: "both", method: null }],
    ["not json", { stage: "both", method: null }],
  ])("%j", (target, config) => {
    expect(parseBreakpointConfig(target)).toEqual(config);
  });

  it("writes compact JSON, stage first", () => {
    expect(stringifyBreakpointConfig({ stage: "request", method: "PUT" })).toBe('{"stage":"request","method":"PUT"}');
    expect(stringifyBreakpointConfig({ stage: "both", method: null })).toBe('{"stage":"both","method":null}');
  });
});

describe("describeBreakpointTarget", () => {
  it.each([
    ['{"stage":"both"}', "Request + Response · Any method"],
    ['{"stage":"request","method":"delete"}', "Request · DELETE"],
    ['{"stage":"response","method":"*"}', "Response · Any method"],
    ["", "Request + Response · Any method"],
  ])("%j reads %s", (target, text) => {
    expect(describeBreakpointTarget(target)).toBe(text);
  });
});
