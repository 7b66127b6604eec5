import { describe, expect, it } from "vitest";
import { failureCategory, failureHint, graphqlOperationName, timingPhases } from "./summaries";

describe("graphqlOperationName", () => {
  const body = '{"operationName":"GetUser","query":"{ user }"}';
  it.each([
    [body, "/api", "POST", "GetUser"],
    [body, "/api", "PUT", null],
    [body, "/api/graphql", "PUT", "GetUser"],
    ['{"query":"{ a }"}', "/api", "POST", null],
    ["", "/graphql?operationName=List%20Items&query=x", "GET", "List Items"],
    ["", "/items?query=x", "GET", null],
    ['{"operationName":"Caf\\u00e9"}', "/x", "POST", "Café"],
    [body, "/graphql/v2", "PUT", null],
    [body, "/graphqlx", "PUT", null],
    ["", "/graphql?operationName=%E0%A4%A", "GET", null],
    ["", "/plain", "GET", null],
  ])("%s %s %s", (text, path, method, expected) => expect(graphqlOperationName(text, path, method)).toBe(expected));
});

describe("timingPhases", () => {
  it("keeps the phases above zero with widths and offsets in percent", () => {
    const phases = timingPhases({ dnsMs: 0, connectMs: 10, tlsMs: null, ttfbMs: 30, downloadMs: 60 });
    expect(phases.map((p) => [p.key, p.width, p.left])).toEqual([
      ["connect", 10, 0],
      ["wait", 30, 10],
      ["download", 60, 40],
    ]);
  });
  it("gives nothing without time", () => {
    expect(timingPhases({ dnsMs: 0, connectMs: null, tlsMs: 0, ttfbMs: null, downloadMs: 0 })).toEqual([]);
    expect(timingPhases(null)).toEqual([]);
  });
});

describe("failureCategory", () => {
  it.each([
    ["upstream-read-eof: peer closed", "upstream-read-eof"],
    ["upstream-read-eof", "upstream-read-eof"],
    ["Upstream-Read-EOF: x", null],
    ["something else: x", null],
    [null, null],
  ])("%j has %j", (error, expected) => expect(failureCategory(error)).toBe(expected));
  it("gives the hint of the category", () => {
    expect(failureHint("upstream-read-failed: x")).toBe("读取上游响应失败。");
  });
});
