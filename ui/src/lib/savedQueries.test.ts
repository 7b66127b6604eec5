import { afterEach, describe, expect, it, vi } from "vitest";
import {
  loadSavedQueries,
  parseSavedQueries,
  removeSavedQuery,
  storeSavedQueries,
  upsertSavedQuery,
  type SavedQuery,
} from "./savedQueries";

const list: SavedQuery[] = [
  { name: "errors", query: "status:5xx" },
  { name: "api", query: "host:api" },
];

describe("upsertSavedQuery", () => {
  it.each<[string, string, SavedQuery[]]>([
    [
      "errors",
      "status:4xx",
      [
        { name: "api", query: "host:api" },
        { name: "errors", query: "status:4xx" },
      ],
    ],
    ["  json ", " type:json  ", [...list, { name: "json", query: "type:json" }]],
    ["Errors", "status:4xx", [...list, { name: "Errors", query: "status:4xx" }]],
    ["   ", "status:4xx", list],
    ["name", "  ", list],
  ])("%j %j", (name, query, next) => {
    const before = structuredClone(list);
    const result = upsertSavedQuery(list, name, query);
    expect(result).toEqual(next);
    expect(result).not.toBe(list);
    expect(list).toEqual(before);
  });
});

describe("removeSavedQuery", () => {
  it.each([
    ["api", [{ name: "errors", query: "status:5xx" }]],
    ["API", list],
    [" api", list],
  ])("%j", (name, next) => {
    expect(removeSavedQuery(list, name)).toEqual(next);
  });
});

describe("parseSavedQueries", () => {
  it.each<[string | null, SavedQuery[]]>([
    [null, []],
    ["", []],
    ["not json", []],
    ['{"name":"a","query":"b"}', []],
    ['[1, null, {"name":"a"}, {"name":"ok","query":"host:x","extra":1}]', [{ name: "ok", query: "host:x" }]],
    ['[{"name":" a ","query":" host:x "}]', [{ name: " a ", query: " host:x " }]],
    ['[{"name":"  ","query":"host:x"}, {"name":"a","query":5}]', []],
    ['[["a","b"], "text"]', []],
  ])("%j", (text, saved) => {
    expect(parseSavedQueries(text)).toEqual(saved);
  });
});

describe("storage", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("stores and loads under brelvo.saved-queries", () => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, value: string) => store.set(key, value),
    });
    storeSavedQueries(list);
    expect(store.get("brelvo.saved-queries")).toBe(
      '[{"name":"errors","query":"status:5xx"},{"name":"api","query":"host:api"}]',
    );
    expect(loadSavedQueries()).toEqual(list);
  });

  it("reads an empty list and ignores write failures when storage fails", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    });
    expect(loadSavedQueries()).toEqual([]);
    expect(() => storeSavedQueries(list)).not.toThrow();
  });
});
