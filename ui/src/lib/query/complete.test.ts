import { describe, expect, it } from "vitest";
import { makeFlow } from "../testing/makeFlow";
import { applyCompletion, completeFlowQuery } from "./complete";
import { filterHelp, keySyntax } from "./keys";
import { flowMatchesQuery } from "./match";
import { parseFlowQuery } from "./parse";

const flows = [
  makeFlow({ method: "GET", host: "b.com", status: 200, requestHeaders: [["Accept", "text/html"]] }),
  makeFlow({ method: "POST", host: "a.com", status: 404, requestHeaders: [["Content-Type", "Application/JSON"]] }),
  makeFlow({ method: "POST", host: "a.com", status: 200, responseHeaders: [["content-type", "text/css"]] }),
  makeFlow({ method: "PUT", host: "c.com", status: 301, responseHeaders: [["Content-Type", "Application/JSON"]] }),
  makeFlow({ status: 500, requestBody: "alpha beta ab alpha-1 x.y.z", responseBody: "Alpha 名字很长" }),
  makeFlow({ status: 502 }),
  makeFlow({ status: null }),
];

const labels = (text: string) => completeFlowQuery(text, flows)?.items.map((item) => item.label);

describe("completeFlowQuery", () => {
  it("offers the status key for stat, inserting status:", () => {
    expect(completeFlowQuery("host:a stat", flows)).toEqual({
      start: 7,
      syntax: keySyntax,
      items: [{ insert: "status:", label: "status:", detail: filterHelp.status }],
    });
  });

  it.each([
    ["", ["method:", "host:", "status:", "type:", "protocol:", "header:", "body:", "size:", "time:", "is:"]],
    ["host:a ", ["method:", "host:", "status:", "type:", "protocol:", "header:", "body:", "size:", "time:", "is:"]],
    ["H", ["host:", "header:"]],
    ["t", ["type:", "time:"]],
    ["status:", ["2xx", "3xx", "4xx", "5xx", "200", "404"]],
    ["Status:5", ["5xx", "500", "502"]],
    ["method:", ["GET", "POST", "PUT"]],
    ["method:p", ["POST", "PUT"]],
    ["host:", ["example.com", "a.com", "b.com", "c.com"]],
    ["type:", ["other", "json", "stylesheets"]],
    ["protocol:w", ["ws", "wss"]],
    ["is:", ["flagged", "noted", "error", "ws", "replay", "passthrough"]],
    ["is:n", ["noted"]],
    ["header:", ["content-type=", "accept="]],
    ["header:content-type=", ["Application/JSON", "text/css"]],
    ["header:Content-Type=app", ["Application/JSON"]],
    ["body:al", ["alpha", "alpha-1"]],
    ["body:", ["alpha", "beta", "alpha-1", "x.y.z", "名字很长"]],
    ["size:", []],
    ["time:>", []],
  ])("%j offers %j", (text, expected) => {
    expect(labels(text)).toEqual(expected);
  });

  it.each(["-sta", "foo", "foo:bar", "-status:", "method:get x"])("%j offers nothing", (text) => {
    expect(completeFlowQuery(text, flows)).toBeUndefined();
  });

  it("shows a key's help line with its values", () => {
    expect(completeFlowQuery("size:", flows)).toEqual({ start: 0, syntax: filterHelp.size, items: [] });
    expect(completeFlowQuery("a status:4", flows)).toEqual({
      start: 2,
      syntax: filterHelp.status,
      items: [
        { insert: "status:4xx", label: "4xx", detail: "" },
        { insert: "status:404", label: "404", detail: "" },
      ],
    });
  });

  it("writes header names and values for insertion", () => {
    expect(completeFlowQuery("header:con", flows)?.items).toEqual([
      { insert: "header:content-type=", label: "content-type=", detail: "Continue with a value" },
    ]);
    expect(completeFlowQuery("header:Content-Type=app", flows)?.items).toEqual([
      { insert: "header:content-type=application/json", label: "Application/JSON", detail: "" },
    ]);
  });

  it("completes a header value holding spaces into a query that still matches its flow", () => {
    const agent = makeFlow({ id: "ua", requestHeaders: [["User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"]] });
    const other = makeFlow({ id: "other", requestHeaders: [["User-Agent", "curl/8.0"]] });
    const completion = completeFlowQuery("host:example header:user-agent=moz", [agent, other])!;
    expect(completion.items).toEqual([
      { insert: "header:user-agent=mozilla/5.0", label: "Mozilla/5.0 (X11; Linux x86_64)", detail: "" },
    ]);
    const query = applyCompletion("host:example header:user-agent=moz", completion, completion.items[0]);
    const parsed = parseFlowQuery(query);
    expect(parsed.errors).toEqual([]);
    expect([agent, other].filter((flow) => flowMatchesQuery(parsed.terms, flow)).map((flow) => flow.id)).toEqual([
      "ua",
    ]);
  });

  it("reads body words of the first 300 flows only", () => {
    const many = [
      ...Array.from({ length: 300 }, () => makeFlow({ requestBody: "zz" })),
      makeFlow({ requestBody: "late" }),
    ];
    expect(completeFlowQuery("body:", many)?.items).toEqual([]);
  });
});

describe("applyCompletion", () => {
  it.each([
    ["stat", 0, "status: "],
    ["host:api stat", 0, "host:api status: "],
    ["method:get status:4", 1, "method:get status:404 "],
  ])("%j with item %d gives %j", (text, index, next) => {
    const completion = completeFlowQuery(text, flows)!;
    expect(applyCompletion(text, completion, completion.items[index])).toBe(next);
  });
});
