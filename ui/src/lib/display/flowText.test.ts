import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import { columnValue, flowName, headerValues, originLabel, protocolLabel } from "./flowText";

describe("flowName", () => {
  it.each([
    ["/api/users/", "users"],
    ["/", "example.com"],
    ["", "example.com"],
    ["/files/a%20b.txt?x=1", "a b.txt"],
    ["/bad%zz", "bad%zz"],
    ["/a/b#frag/x", "b"],
    ["/a///", "a"],
    ["?q=/x", "example.com"],
  ])("%j gives %j", (path, name) => {
    expect(flowName(makeFlow({ path }))).toBe(name);
  });
});

describe("protocolLabel", () => {
  it.each([
    [{ websocket: true, clientAlpn: ["h2"] }, "WS"],
    [{ clientAlpn: ["h2", "http/1.1"] }, "h2"],
    [{ clientAlpn: [], method: "CONNECT" }, "CONNECT"],
    [{}, "HTTP/1.1"],
  ])("%j reads %s", (fields, label) => {
    expect(protocolLabel(makeFlow(fields))).toBe(label);
  });
});

describe("originLabel", () => {
  it.each<[string | undefined, string | undefined]>([
    [undefined, "Captured"],
    ["live", "Captured"],
    ["replay", "Replay"],
    ["compose", "Compose"],
    ["import", "HAR"],
    ["passthrough", "Passthrough"],
    ["other", undefined],
    ["toString", undefined],
  ])("%j reads %j", (origin, label) => {
    expect(originLabel({ origin })).toBe(label);
  });
});

describe("headerValues", () => {
  it("joins every header of the name, in order", () => {
    const headers: [string, string][] = [
      ["Cookie", "a=1"],
      ["X", "y"],
      ["cookie", "b=2"],
    ];
    expect(headerValues(headers, "cookie")).toBe("a=1; b=2");
    expect(headerValues(headers, "set-cookie")).toBe("");
  });
});

describe("columnValue", () => {
  const flow = makeFlow({
    seq: 7,
    method: "POST",
    host: "api.test",
    port: 8443,
    path: "/v1/items?x=1",
    status: 201,
    durationMs: 42,
    startedAt: 1700,
    requestSize: 10,
    responseSize: 20,
    requestHeaders: [
      ["Cookie", "a=1"],
      ["Content-Type", "application/json"],
    ],
    responseHeaders: [
      ["Set-Cookie", "s=1"],
      ["set-cookie", "t=2"],
    ],
    clientAlpn: ["h2"],
    origin: "compose",
    ruleHits: [{ id: "r", name: "R", kind: "mock", action: "mock" }],
  });
  it.each<[string, unknown]>([
    ["seq", 7],
    ["name", "items"],
    ["path", "/v1/items?x=1"],
    ["host", "https://api.test:8443/v1/items?x=1"],
    ["method", "POST"],
    ["status", 201],
    ["protocol", "h2"],
    ["scheme", "https"],
    ["domain", "api.test"],
    ["port", 8443],
    ["type", "JSON"],
    ["origin", "Compose"],
    ["cookie", "a=1"],
    ["setCookie", "s=1; t=2"],
    ["requestSize", 10],
    ["size", 20],
    ["time", 42],
    ["started", 1700],
    ["rules", 1],
    ["unknown", 1700],
  ])("%s sorts by %j", (id, value) => {
    expect(columnValue(id, flow)).toEqual(value);
  });

  it.each<[string, unknown]>([
    ["seq", 0],
    ["scheme", undefined],
    ["cookie", undefined],
    ["setCookie", undefined],
    ["rules", 0],
    ["time", null],
  ])("a bare flow's %s sorts by %j", (id, value) => {
    const bare = makeFlow({ scheme: "", durationMs: null });
    delete bare.seq;
    delete bare.ruleHits;
    expect(columnValue(id, bare)).toEqual(value);
  });
});
