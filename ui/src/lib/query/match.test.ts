import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import type { Flow } from "../types";
import { flowMatchesQuery } from "./match";
import { parseFlowQuery } from "./parse";

const api = makeFlow({
  id: "api",
  method: "POST",
  host: "api.example.com",
  path: "/v1/users?page=2",
  status: 404,
  durationMs: 2500,
  responseSize: 2048,
  requestHeaders: [
    ["Accept", "application/JSON"],
    ["Content-Type", "application/json"],
  ],
  responseHeaders: [
    ["Content-Type", "text/html"],
    ["X-Trace", "abc"],
  ],
  requestBody: '{"Token":"Secret"}',
  responseBody: "Not Found",
  flag: "red",
  comment: "look here",
  origin: "replay",
});
const socket = makeFlow({
  id: "socket",
  scheme: "http",
  host: "chat.local",
  port: 80,
  path: "/ws",
  status: 101,
  durationMs: null,
  websocket: true,
  responseBodyBase64: "AAEC",
  error: "upstream-read-eof: closed",
  comment: "   ",
  origin: "passthrough",
});
const pending = makeFlow({ id: "pending", host: "img.cdn.net", path: "/a.png", status: null, durationMs: null });
const all = [api, socket, pending];

function matching(query: string): string[] {
  const { terms } = parseFlowQuery(query);
  return all.filter((flow: Flow) => flowMatchesQuery(terms, flow)).map((flow) => flow.id);
}

describe("flowMatchesQuery", () => {
  it.each([
    ["", ["api", "socket", "pending"]],
    ["   ", ["api", "socket", "pending"]],
    ["GET", ["socket", "pending"]],
    ["users", ["api"]],
    ["EXAMPLE", ["api"]],
    ["method:post", ["api"]],
    ["method:pos", []],
    ["-method:GET", ["api"]],
    ["host:CDN", ["pending"]],
    ["status:4xx", ["api"]],
    ["status:404", ["api"]],
    ["status:1xx status:101", ["socket"]],
    ["status:101", ["socket"]],
    ["-status:4xx", ["socket", "pending"]],
    ["status:5xx", []],
    ["type:json", ["api"]],
    ["type:other", ["socket", "pending"]],
    ["protocol:socket", ["socket"]],
    ["protocol:websocket", ["socket"]],
    ["protocol:wss", ["socket"]],
    ["protocol:http", ["socket"]],
    ["protocol:HTTPS", ["api", "pending"]],
    ["body:secret", ["api"]],
    ["body:found", ["api"]],
    ["body:aaec", []],
    ["size:>=2kb", ["api"]],
    ["size:>2kb", []],
    ["size:<1", ["socket", "pending"]],
    ["time:>2s", ["api"]],
    ["-time:>2s", ["socket", "pending"]],
    ["time:<1m", ["api"]],
    ["header:accept", ["api"]],
    ["header:content-type=json", ["api"]],
    ["header:content-type=html", []],
    ["header:x-trace=", ["api"]],
    ["header:x-trace=ABC", ["api"]],
    ["-header:accept", ["socket", "pending"]],
    ["is:flagged", ["api"]],
    ["is:noted", ["api"]],
    ["is:error", ["socket"]],
    ["is:ws", ["socket"]],
    ["is:replay", ["api"]],
    ["is:passthrough", ["socket"]],
    ["-is:flagged", ["socket", "pending"]],
    ["host:example method:post status:4xx", ["api"]],
    ["host:example size:big", ["api"]],
  ])("%j keeps %j", (query, ids) => {
    expect(matching(query)).toEqual(ids);
  });

  it("counts any flag text as flagged", () => {
    const { terms } = parseFlowQuery("is:flagged");
    expect(flowMatchesQuery(terms, makeFlow({ flag: "crimson" }))).toBe(true);
  });
});
