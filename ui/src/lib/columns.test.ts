import { afterEach, describe, expect, it, vi } from "vitest";
import {
  canHideColumn,
  clampColumnWidth,
  columnById,
  columnWidth,
  defaultTableView,
  defaultVisibleColumns,
  isStripedRow,
  loadTableView,
  normalizeHidden,
  parseTableView,
  saveTableView,
  serializeTableView,
  toggleHiddenColumn,
  trafficColumns,
  visibleColumns,
} from "./columns";

const column = (id: string) => columnById(id)!;

describe("catalogue", () => {
  it("has nineteen columns with the URL column as the one required", () => {
    expect(trafficColumns).toHaveLength(19);
    expect(trafficColumns.filter((c) => c.required).map((c) => c.id)).toEqual(["host"]);
    expect(column("host")).toEqual({
      id: "host",
      label: "URL",
      menuLabel: "网址",
      defaultWidth: 325,
      minWidth: 180,
      maxWidth: 720,
      required: true,
    });
  });

  it("shows nine columns on a new installation", () => {
    expect(defaultVisibleColumns).toEqual([
      "seq",
      "host",
      "method",
      "status",
      "protocol",
      "scheme",
      "type",
      "size",
      "time",
    ]);
  });
});

describe("widths", () => {
  it.each<[string, unknown, number]>([
    ["status", 10, 56],
    ["path", 5000, 640],
    ["method", 5000, 5000],
    ["name", 150.6, 151],
    ["name", "200", 150],
    ["name", 0, 150],
    ["name", -3, 150],
    ["name", Number.NaN, 150],
    ["name", Number.POSITIVE_INFINITY, 150],
  ])("%s with %j clamps to %d", (id, width, clamped) => {
    expect(clampColumnWidth(column(id), width)).toBe(clamped);
  });

  it("reads a stored width through the clamp", () => {
    expect(columnWidth(column("path"), { path: 5000 })).toBe(640);
    expect(columnWidth(column("path"), {})).toBe(220);
    expect(columnWidth(column("path"), undefined)).toBe(220);
  });
});

describe("hidden columns", () => {
  it.each<[unknown, string[]]>([
    [["cookie", "nope", 3, "cookie"], ["cookie"]],
    [
      ["host", "rules", "seq"],
      ["seq", "rules"],
    ],
    ["cookie", []],
    [null, []],
  ])("normalizeHidden(%j)", (value, hidden) => {
    expect(normalizeHidden(value)).toEqual(hidden);
  });

  it("toggles in and out, never hiding the URL", () => {
    expect(toggleHiddenColumn(["size"], "seq")).toEqual(["seq", "size"]);
    expect(toggleHiddenColumn(["seq", "size"], "seq")).toEqual(["size"]);
    expect(toggleHiddenColumn([], "host")).toEqual([]);
  });

  it.each([
    [[], "seq", true],
    [["seq"], "seq", false],
    [[], "host", false],
    [[], "nope", false],
  ])("canHideColumn(%j, %s) is %s", (hidden, id, can) => {
    expect(canHideColumn(hidden, id)).toBe(can);
  });
});

describe("visibleColumns", () => {
  it.each([
    [880, ["seq", "host", "method", "status", "size", "time"]],
    [883, ["seq", "host", "method", "status", "protocol", "type", "size", "time"]],
    [975, ["seq", "host", "method", "status", "protocol", "scheme", "type", "size", "time"]],
    [600, ["seq", "host", "method", "status"]],
  ])("at %d shows %j with the default hidden set", (width, ids) => {
    expect(visibleColumns(defaultTableView().hidden, width)).toEqual(ids);
  });

  it("shows rules from 1,067 when not hidden", () => {
    expect(visibleColumns([], 1066)).not.toContain("rules");
    expect(visibleColumns([], 1067)).toContain("rules");
    expect(visibleColumns([], 1067)).toHaveLength(19);
  });
});

describe("parseTableView", () => {
  it.each([null, "", "null", "[]", "not json", "42", '"text"'])("%j gives the default record", (text) => {
    expect(parseTableView(text)).toEqual(defaultTableView());
  });

  it("gives a fresh default each time", () => {
    const first = parseTableView(null);
    first.hidden.push("seq");
    first.widths.seq = 80;
    expect(parseTableView(null)).toEqual(defaultTableView());
  });

  it("keeps good widths clamped and drops the rest", () => {
    const text = JSON.stringify({
      widths: { status: 10, path: 5000, method: 5000, name: 150.6, size: "90", nope: 100, time: -1 },
      hidden: ["host", "cookie", "cookie", "nope", 1],
    });
    expect(parseTableView(text)).toEqual({
      widths: { name: 151, path: 640, method: 5000, status: 56 },
      hidden: ["cookie"],
    });
  });

  it.each([
    ["{}", defaultTableView().hidden],
    ['{"hidden":null}', defaultTableView().hidden],
    ['{"hidden":[]}', []],
    ['{"hidden":"seq"}', []],
  ])("%s hides %j", (text, hidden) => {
    expect(parseTableView(text).hidden).toEqual(hidden);
  });

  it("round-trips through its JSON form, widths first", () => {
    const view = { widths: { seq: 80 }, hidden: ["rules" as const] };
    expect(serializeTableView(view)).toBe('{"widths":{"seq":80},"hidden":["rules"]}');
    expect(parseTableView(serializeTableView(view))).toEqual(view);
  });
});

describe("storage", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("saves and loads under brelvo.table.view.v3", () => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, value: string) => store.set(key, value),
    });
    saveTableView({ widths: { host: 400 }, hidden: [] });
    expect(store.get("brelvo.table.view.v3")).toBe('{"widths":{"host":400},"hidden":[]}');
    expect(loadTableView()).toEqual({ widths: { host: 400 }, hidden: [] });
  });

  it("reads the default and ignores write failures when storage fails", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    });
    expect(loadTableView()).toEqual(defaultTableView());
    expect(() => saveTableView(defaultTableView())).not.toThrow();
  });
});

describe("isStripedRow", () => {
  it.each([
    [1, false],
    [2, true],
    [3, false],
    [4, true],
    [0, false],
  ])("sequence %d striped: %s", (seq, striped) => {
    expect(isStripedRow(seq - 1)).toBe(striped);
  });

  it.each([
    [-3, false],
    [2.7, false],
    [3.2, true],
  ])("index %d striped: %s", (index, striped) => {
    expect(isStripedRow(index)).toBe(striped);
  });
});
