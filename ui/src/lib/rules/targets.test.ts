import { describe, expect, it } from "vitest";
import {
  parseMockConfig,
  parseNetworkConfig,
  parseReplyFromFlowConfig,
  parseRewriteConfig,
  patchNetworkConfig,
  patchRewriteConfig,
  stringifyMockConfig,
  stringifyNetworkConfig,
  stringifyReplyFromFlowConfig,
  stringifyRewriteConfig,
  valueWhen,
} from "./targets";

const mockDefaults = { status: 200, headers: [], body: "", delayMs: 0, disconnect: false };

describe("parseMockConfig", () => {
  it.each(["", "not json", "null", "[1,2]", "42", '"text"'])("%j reads as the defaults", (target) => {
    expect(parseMockConfig(target)).toEqual(mockDefaults);
  });

  it("lays stored members over the defaults, whatever their type", () => {
    expect(parseMockConfig('{"status":"404","delayMs":5}')).toEqual({ ...mockDefaults, status: "404", delayMs: 5 });
  });
});

describe("rewrite target", () => {
  const target = '{"extra":{"a":1},"body":"x"}';
  it("keeps a member unknown to the record and writes it after the others", () => {
    const config = parseRewriteConfig(target);
    expect(config).toEqual({
      setHeaders: [],
      removeHeaders: [],
      body: "x",
      delayMs: 0,
      responseSetHeaders: [],
      responseRemoveHeaders: [],
      responseBody: null,
      extra: { a: 1 },
    });
    expect(stringifyRewriteConfig(config)).toBe(
      '{"setHeaders":[],"removeHeaders":[],"body":"x","delayMs":0,"responseSetHeaders":[],' +
        '"responseRemoveHeaders":[],"responseBody":null,"extra":{"a":1}}',
    );
  });

  it("patches members in place", () => {
    expect(patchRewriteConfig(target, { delayMs: 30, body: null })).toBe(
      '{"setHeaders":[],"removeHeaders":[],"body":null,"delayMs":30,"responseSetHeaders":[],' +
        '"responseRemoveHeaders":[],"responseBody":null,"extra":{"a":1}}',
    );
    expect(patchRewriteConfig("", { responseBody: valueWhen(true, "ok") })).toContain('"responseBody":"ok"');
  });
});

describe("writers", () => {
  it("write compact JSON in the record's order", () => {
    expect(stringifyMockConfig(parseMockConfig('{"disconnect":true,"status":503}'))).toBe(
      '{"status":503,"headers":[],"body":"","delayMs":0,"disconnect":true}',
    );
    expect(stringifyReplyFromFlowConfig(parseReplyFromFlowConfig('{"refreshTimes":false,"flowId":"f"}'))).toBe(
      '{"flowId":"f","refreshTimes":false}',
    );
    expect(stringifyNetworkConfig(parseNetworkConfig(""))).toBe(
      '{"delayMs":0,"timeout":false,"close":false,"reset":false,"uploadKbps":0,"downloadKbps":0}',
    );
  });

  it("keep the defined members first even beside number-like carried keys", () => {
    expect(stringifyReplyFromFlowConfig(parseReplyFromFlowConfig('{"1":"a","flowId":"f"}'))).toBe(
      '{"flowId":"f","refreshTimes":true,"1":"a"}',
    );
  });

  it("patch the network record", () => {
    expect(patchNetworkConfig('{"reset":true}', { uploadKbps: 64, delayMs: undefined })).toBe(
      '{"delayMs":0,"timeout":false,"close":false,"reset":true,"uploadKbps":64,"downloadKbps":0}',
    );
  });
});

describe("valueWhen", () => {
  it.each([
    [true, "x", "x"],
    [false, "x", null],
  ])("%s with %j", (flag, value, result) => {
    expect(valueWhen(flag, value)).toBe(result);
  });
});
