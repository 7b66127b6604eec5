import { describe, expect, it, vi } from "vitest";
import {
  contentClass,
  emptyTreeState,
  flattenJsonTree,
  formatPlacement,
  isJsonNodeOpen,
  jsonChildren,
  jsonContainerSummary,
  jsonScalarText,
  parseJsonTree,
  prettyCapped,
  PRETTY_OUTPUT_LIMIT,
  searchText,
  toggleJsonNode,
  treeRowAt,
  type JsonNode,
  type JsonTreeState,
} from "./bodyClass";
import { createFormatClient, type WorkerLike } from "./formatClient";
import { PART_UNITS, type TextPart, type WorkerReply, type WorkerRequest } from "./formatProtocol";

describe("contentClass", () => {
  it.each([
    ["application/json", "json"],
    ["application/problem+json", "json"],
    ["application/vnd.api+json", "json"],
    ["image/svg+xml", "image"],
    ["application/xhtml+xml", "html"],
    ["text/csv", "text"],
    ["application/xml", "text"],
    ["text/event-stream", "text"],
    ["multipart/form-data", "unknown"],
    ["", "unknown"],
    ["*/*", "unknown"],
    [undefined, "unknown"],
    ["Application/JSON; charset=utf-8", "json"],
    ["application/x-www-form-urlencoded", "url-encoded"],
    ["image/png", "image"],
    ["text/html; charset=UTF-8", "html"],
    ["toString/constructor", "unknown"],
  ])("%s is %s", (type, expected) => expect(contentClass(type)).toBe(expected));
});

describe("placement and pretty cap", () => {
  it("moves to the worker at 10,240 code units", () => {
    expect(formatPlacement(10_239)).toBe("sync");
    expect(formatPlacement(10_240)).toBe("worker");
  });
  it("cuts pretty output above the limit and says so", () => {
    const big = JSON.stringify(Array.from({ length: 700_000 }, (_, i) => i));
    const { text, truncated } = prettyCapped(big);
    expect(truncated).toBe(true);
    expect(text.length).toBe(PRETTY_OUTPUT_LIMIT + "\n[-- Truncated to 5 MB --]".length);
    expect(text.endsWith("\n[-- Truncated to 5 MB --]")).toBe(true);
    expect(prettyCapped('"word"')).toEqual({ text: '"word"', truncated: false });
    expect(prettyCapped("not json")).toEqual({ text: "not json", truncated: false });
  });
});

describe("searchText", () => {
  it("matches a plain query literally and case-insensitively", () => {
    const r = searchText("a.b axb A.B", "a.b", false);
    expect(r).toEqual({
      ok: true,
      active: 0,
      exhausted: false,
      matches: [
        { index: 0, length: 3 },
        { index: 8, length: 3 },
      ],
    });
  });
  it("records only non-empty matches of a pattern that matches empty text", () => {
    const r = searchText("xax", "a?", true);
    expect(r).toEqual({ ok: true, active: 0, exhausted: false, matches: [{ index: 1, length: 1 }] });
  });
  it.each([
    [10_001, 10_000, true],
    [10_000, 10_000, false],
  ])("%i matches report %i found, exhausted %s", (count, found, exhausted) => {
    const r = searchText("a".repeat(count), "a", false);
    expect(r.ok && r.matches.length).toBe(found);
    expect(r.ok && r.exhausted).toBe(exhausted);
  });
  it("reports an invalid pattern", () => {
    const r = searchText("x", "(", true);
    expect(r.ok).toBe(false);
  });
  it("answers an empty query with nothing", () => {
    expect(searchText("abc", "", false)).toEqual({ ok: true, matches: [], active: 0, exhausted: false });
  });
});

describe("JSON tree", () => {
  const root = (text: string): JsonNode => {
    const parsed = parseJsonTree(text);
    if (!parsed.root) throw new Error("no root");
    return parsed.root;
  };
  it("lists index keys first in numeric order, then the others in document order", () => {
    expect(jsonChildren(root('{"10":1,"b":2,"2":3,"a":4}')).map((n) => n.key)).toEqual(["2", "10", "b", "a"]);
  });
  it("numbers child paths from the root", () => {
    const [first] = jsonChildren(root('[{"x":[1,2,3]}]'));
    const [x] = jsonChildren(first);
    expect([first.path, x.path, jsonChildren(x)[2].path]).toEqual(["[0]", "[0,0]", "[0,0,2]"]);
    expect(x.depth).toBe(2);
  });
  it("opens to the default depth and toggles without changing the old state", () => {
    const top = root('{"a":{"b":{"c":1}}}');
    const a = jsonChildren(top)[0];
    const b = jsonChildren(a)[0];
    expect([isJsonNodeOpen(top, emptyTreeState, 2), isJsonNodeOpen(a, emptyTreeState, 2)]).toEqual([true, true]);
    expect(isJsonNodeOpen(b, emptyTreeState, 2)).toBe(false);
    const next = toggleJsonNode(b, emptyTreeState, 2);
    expect(isJsonNodeOpen(b, next, 2)).toBe(true);
    expect(emptyTreeState.open.size).toBe(0);
    expect(isJsonNodeOpen(b, toggleJsonNode(b, next, 2), 2)).toBe(false);
  });
  it.each([
    [null, "null"],
    ["hi", '"hi"'],
    [true, "true"],
    [1e21, "1e+21"],
    [1e-7, "1e-7"],
    [JSON.parse("99999999999999999999"), "100000000000000000000"],
  ])("shows %s as %s", (value, text) => expect(jsonScalarText(value)).toBe(text));
  it("summarises containers by size", () => {
    expect(jsonContainerSummary(root('{"a":1,"b":2}'))).toBe("{2}");
    expect(jsonContainerSummary(root("[1]"))).toBe("[1]");
    expect(jsonContainerSummary(root("[]"))).toBeNull();
    expect(jsonContainerSummary(root("42"))).toBeNull();
  });
  it("reports the parser's message", () => {
    const parsed = parseJsonTree("{");
    expect(parsed.root).toBeNull();
  });
});

describe("flattened tree rows", () => {
  // The rows the nested view shows, walked the same way for comparison.
  function nestedRows(text: string, state: JsonTreeState) {
    const rows: string[] = [];
    const walk = (node: JsonNode) => {
      const open = node.kind !== "value" && isJsonNodeOpen(node, state, 2);
      const label = node.kind === "value" ? jsonScalarText(node.value) : (jsonContainerSummary(node) ?? "");
      rows.push(`${node.depth} ${node.path} ${node.key}|${label}|${node.kind}${open ? " open" : ""}`);
      if (open) jsonChildren(node).forEach(walk);
    };
    const root = (parseJsonTree(text) as { root: JsonNode }).root;
    const top = jsonChildren(root);
    (top.length > 0 ? top : [root]).forEach(walk);
    return rows;
  }
  function flatRows(text: string, state: JsonTreeState) {
    const flat = flattenJsonTree((parseJsonTree(text) as { root: JsonNode }).root, state, 2);
    return Array.from({ length: flat.depths.length }, (_, i) => {
      const r = treeRowAt(flat, i);
      return `${r.depth} ${r.path} ${r.key}|${r.label}|${r.kind}${r.open ? " open" : ""}`;
    });
  }
  const deep = '{"a":{"b":{"c":[1,2]}},"s":"é ✓ 𝄞","e":[],"n":null}';
  it.each<[string, string, JsonTreeState]>([
    ["the default depth", deep, emptyTreeState],
    ["a closed top node and an opened deep one", deep, { open: new Set(["[0,0]"]), closed: new Set(["[0]"]) }],
    ["a scalar root", "42", emptyTreeState],
    ["an empty object root", "{}", emptyTreeState],
    ["an array root", '[{"x":1},[true]]', emptyTreeState],
  ])("lists what the nested view shows: %s", (_, text, state) => {
    expect(flatRows(text, state)).toEqual(nestedRows(text, state));
  });
  it("keeps every character of keys and values", () => {
    expect(flatRows('{"k😀":"a\\u0000b"}', emptyTreeState)).toEqual(['1 [0] k😀|"a\u0000b"|value']);
  });
});

describe("format worker client", () => {
  function fakeWorker() {
    const sent: (WorkerRequest | TextPart)[] = [];
    const worker: WorkerLike = { postMessage: (m) => sent.push(m), onmessage: null, onerror: null };
    const reply = (r: WorkerReply | TextPart) => worker.onmessage?.({ data: r } as MessageEvent<WorkerReply>);
    return { worker, sent, reply };
  }
  it("numbers requests, pairs replies by id and ignores strangers", async () => {
    const fake = fakeWorker();
    const client = createFormatClient(() => fake.worker);
    const pretty = client.prettyInWorker("{}");
    const search = client.searchInWorker("abcabc", "b", false);
    expect(fake.sent.map((r) => [r.id, r.kind])).toEqual([
      [1, "pretty"],
      [2, "search"],
    ]);
    fake.reply({ id: 99, kind: "pretty", text: "x", truncated: false });
    fake.reply({ id: 2, kind: "search", matches: [1, 1, 4, 1, 7], exhausted: true, error: null });
    fake.reply({ id: 1, kind: "pretty", text: "{}", truncated: false });
    expect(await search).toEqual({
      ok: true,
      active: 0,
      exhausted: true,
      matches: [
        { index: 1, length: 1 },
        { index: 4, length: 1 },
      ],
    });
    expect(await pretty).toEqual({ text: "{}", truncated: false });
  });
  it("sends a long text in parts and joins a reply that came in parts", async () => {
    const fake = fakeWorker();
    const client = createFormatClient(() => fake.worker);
    const text = "x".repeat(2 * PART_UNITS + 5);
    const pretty = client.prettyInWorker(text);
    // The first part goes at once, the rest in later tasks.
    expect(fake.sent.map((m) => m.kind)).toEqual(["part"]);
    await vi.waitFor(() => expect(fake.sent).toHaveLength(3));
    const texts = fake.sent.map((m) => ("text" in m ? (m.text ?? "") : ""));
    expect(fake.sent.map((m, i) => [m.id, m.kind, texts[i].length])).toEqual([
      [1, "part", PART_UNITS],
      [1, "part", PART_UNITS],
      [1, "pretty", 5],
    ]);
    expect(texts.join("")).toBe(text);
    fake.reply({ id: 1, kind: "part", text: "ab" });
    fake.reply({ id: 1, kind: "part", text: "cd" });
    fake.reply({ id: 1, kind: "pretty", text: "e", truncated: true });
    expect(await pretty).toEqual({ text: "abcde", truncated: true });
  });
  it("asks the worker for tree rows with the open and closed paths", async () => {
    const fake = fakeWorker();
    const client = createFormatClient(() => fake.worker);
    const tree = client.treeInWorker("{", { open: new Set(["[1]"]), closed: new Set(["[0]"]) }, 2);
    expect(fake.sent).toEqual([{ id: 1, kind: "tree", key: 1, text: "{", open: ["[1]"], closed: ["[0]"], depth: 2 }]);
    fake.reply({ id: 1, kind: "tree", rows: null, error: "Unexpected end" });
    expect(await tree).toEqual({ rows: null, error: "Unexpected end" });
  });
  it("answers pending requests empty when the worker fails, and goes on serving", async () => {
    const fake = fakeWorker();
    let starts = 0;
    const client = createFormatClient(() => {
      starts += 1;
      return fake.worker;
    });
    const pretty = client.prettyInWorker("[1]");
    const search = client.searchInWorker("a", "(", true);
    fake.worker.onerror?.(new Event("error"));
    expect(await pretty).toEqual({ text: "", truncated: false });
    expect(await search).toEqual({ ok: true, matches: [], active: 0, exhausted: false });
    const tree = client.treeInWorker("[]", emptyTreeState, 2);
    fake.worker.onerror?.(new Event("error"));
    expect(await tree).toEqual({ rows: null, error: "" });
    const failed = client.searchInWorker("a", "(", true);
    fake.reply({ id: 4, kind: "search", matches: [], exhausted: false, error: "bad" });
    expect(await failed).toEqual({ ok: false, error: "bad" });
    expect(starts).toBe(1);
  });
});
