import { describe, expect, it } from "vitest";
import { parseFlowQuery, queryErrorPairs, sameQueryErrors, toggleQueryTerm, type QueryTerm } from "./parse";

describe("parseFlowQuery terms", () => {
  it.each<[string, QueryTerm[]]>([
    ["", []],
    ["   \t ", []],
    ["GET", [{ op: "text", value: "get" }]],
    ["-method:GET", [{ op: "not", inner: { op: "method", value: "get" } }]],
    ["Host:API", [{ op: "host", value: "api" }]],
    ["status:4XX", [{ op: "status", value: "4xx" }]],
    ["status:0", [{ op: "status", value: 0 }]],
    ["status:999", [{ op: "status", value: 999 }]],
    ["size:>=1KB", [{ op: "size", cmp: ">=", bytes: 1024 }]],
    ["size:>10b", [{ op: "size", cmp: ">", bytes: 10 }]],
    ["size:<2mb", [{ op: "size", cmp: "<", bytes: 2097152 }]],
    ["size:<=7", [{ op: "size", cmp: "<=", bytes: 7 }]],
    ["time:>2s", [{ op: "time", cmp: ">", ms: 2000 }]],
    ["time:<1m", [{ op: "time", cmp: "<", ms: 60000 }]],
    ["time:>500", [{ op: "time", cmp: ">", ms: 500 }]],
    ["time:>=250MS", [{ op: "time", cmp: ">=", ms: 250 }]],
    ["header:Accept", [{ op: "header", name: "accept", value: null }]],
    ["header:Content-Type=JSON", [{ op: "header", name: "content-type", value: "json" }]],
    ["header:x=", [{ op: "header", name: "x", value: "" }]],
    ["header:a=b=c", [{ op: "header", name: "a", value: "b=c" }]],
    ["is:Flagged -is:ws", [{ op: "flagged" }, { op: "not", inner: { op: "ws" } }]],
    [
      "protocol:WSS type:JSON body:Token",
      [
        { op: "protocol", value: "wss" },
        { op: "type", value: "json" },
        { op: "body", value: "token" },
      ],
    ],
    ["host:a:b", [{ op: "host", value: "a:b" }]],
  ])("%j", (text, terms) => {
    expect(parseFlowQuery(text)).toEqual({ terms, errors: [] });
  });
});

describe("parseFlowQuery errors", () => {
  it.each([
    ["-", "expected a condition after '-' (e.g. -method:get)"],
    ["-GET", "negation works on filters, e.g. -method:get"],
    ["foo:bar", 'unknown filter "foo:"'],
    ["FOO:bar", 'unknown filter "foo:"'],
    ["foo:", 'unknown filter "foo:"'],
    ["is:", '"is:" needs a value'],
    ["-Host:", '"host:" needs a value'],
    ["header:=json", '"header:" needs a name, e.g. header:content-type=json'],
    ["status:1xx", '"status:" wants a code or 2xx-style class'],
    ["status:1000", '"status:" wants a code or 2xx-style class'],
    ["status:4x", '"status:" wants a code or 2xx-style class'],
    ["size:big", '"size:" wants a comparison like >100kb'],
    ["size:>1.5mb", '"size:" wants a comparison like >100kb'],
    ["size:100kb", '"size:" wants a comparison like >100kb'],
    ["size:>", '"size:" wants a comparison like >100kb'],
    ["size:>kb", '"size:" wants a comparison like >100kb'],
    ["size:>9007199254740992", '"size:" wants a comparison like >100kb'],
    ["size:>9007199254740991mb", '"size:" wants a comparison like >100kb'],
    ["time:2s", '"time:" wants a comparison like >500ms'],
    ["time:>1h", '"time:" wants a comparison like >500ms'],
    ["is:pinned", '"is:" wants flagged, noted, error, ws, replay or passthrough'],
  ])("%s", (token, reason) => {
    expect(parseFlowQuery(token)).toEqual({ terms: [], errors: [{ token, reason }] });
  });

  it("keeps the valid terms beside the errors, errors in token order", () => {
    const parsed = parseFlowQuery("host:api size:big -x  method:get foo:1");
    expect(parsed.terms).toEqual([
      { op: "host", value: "api" },
      { op: "method", value: "get" },
    ]);
    expect(queryErrorPairs(parsed.errors)).toEqual([
      ["size:big", '"size:" wants a comparison like >100kb'],
      ["-x", "negation works on filters, e.g. -method:get"],
      ["foo:1", 'unknown filter "foo:"'],
    ]);
  });

  it("accepts the largest safe size", () => {
    expect(parseFlowQuery("size:>9007199254740991").terms).toEqual([{ op: "size", cmp: ">", bytes: 9007199254740991 }]);
  });
});

describe("sameQueryErrors", () => {
  it.each<[[string, string][] | null, [string, string][] | null, boolean]>([
    [[], [], true],
    [null, [], true],
    [[["a", "x"]], [["a", "x"]], true],
    [[["a", "x"]], [["a", "y"]], false],
    [[["a", "x"]], [["b", "x"]], false],
    [
      [["a", "x"]],
      [
        ["a", "x"],
        ["b", "y"],
      ],
      false,
    ],
    [
      [
        ["a", "x"],
        ["b", "y"],
      ],
      [
        ["b", "y"],
        ["a", "x"],
      ],
      false,
    ],
  ])("%j vs %j", (a, b, same) => {
    expect(sameQueryErrors(a, b)).toBe(same);
  });
});

describe("toggleQueryTerm", () => {
  it.each([
    ["", "method:get", "method:get"],
    ["host:api", "method:get", "host:api method:get"],
    ["method:get  host:api method:get", "method:get", "host:api"],
    ["  host:api\tstatus:4xx ", "type:json", "host:api status:4xx type:json"],
    ["method:GET", "method:get", "method:GET method:get"],
  ])("%j toggles %s", (query, term, next) => {
    expect(toggleQueryTerm(query, term)).toBe(next);
  });
});
