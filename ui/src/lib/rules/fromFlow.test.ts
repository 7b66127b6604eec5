import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import type { RuleKind } from "../types";
import { mockFromFlow, randomUuid, ruleFromFlow } from "./fromFlow";

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("mockFromFlow", () => {
  it("answers with the flow's status, content type and body", () => {
    const flow = makeFlow({
      status: 201,
      responseHeaders: [
        ["X-A", "1"],
        ["content-TYPE", "application/json"],
        ["Content-Type", "text/plain"],
      ],
      responseBody: '{"ok":true}',
    });
    expect(mockFromFlow(flow)).toEqual({
      status: 201,
      headers: [["content-TYPE", "application/json"]],
      body: '{"ok":true}',
      delayMs: 0,
      disconnect: false,
    });
  });

  it("uses 200 without a status and no headers without a content type", () => {
    expect(mockFromFlow(makeFlow({ status: null, requestHeaders: [["Content-Type", "a/b"]] }))).toMatchObject({
      status: 200,
      headers: [],
    });
  });
});

describe("ruleFromFlow", () => {
  const flow = makeFlow({
    id: "flow-1",
    method: "GET",
    host: "api.test",
    port: 8443,
    path: "/v1/items?q=1",
    status: 404,
    responseBody: "missing",
  });

  it.each<[RuleKind, string]>([
    ["block", ""],
    ["allow", ""],
    ["map_local", ""],
    ["map_remote", "https://api.test:8443/v1/items?q=1"],
    ["mock", '{"status":404,"headers":[],"body":"missing","delayMs":0,"disconnect":false}'],
    [
      "rewrite",
      '{"setHeaders":[],"removeHeaders":[],"body":null,"delayMs":0,"responseSetHeaders":[],"responseRemoveHeaders":[],"responseBody":null}',
    ],
    ["reply_from_flow", '{"flowId":"flow-1","refreshTimes":true}'],
    ["network", '{"delayMs":0,"timeout":false,"close":false,"reset":false,"uploadKbps":0,"downloadKbps":0}'],
    ["breakpoint", '{"stage":"both","method":"GET"}'],
  ])("%s", (kind, target) => {
    const rule = ruleFromFlow(flow, kind);
    expect(rule).toEqual({
      id: expect.stringMatching(uuid),
      name: "GET /v1/items?q=1",
      kind,
      pattern: "api.test/v1/items?q=1",
      target,
      enabled: true,
    });
  });

  it("cuts the name to 64 characters", () => {
    const path = `/${"a".repeat(69)}`;
    expect(ruleFromFlow(makeFlow({ path }), "block").name).toBe(`GET ${path}`.slice(0, 64));
  });

  it("gives each draft its own id", () => {
    expect(ruleFromFlow(flow, "block").id).not.toBe(ruleFromFlow(flow, "block").id);
    expect(randomUuid()).toMatch(uuid);
  });
});
