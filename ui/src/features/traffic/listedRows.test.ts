import { describe, expect, it } from "vitest";
import type { Flow, LiveSseRecord } from "../../backend";
import { makeFlow } from "../../lib/testing/makeFlow";
import { listedRows } from "./listedRows";

const live = (id: string, done = false, url = `https://live.example/${id}`): LiveSseRecord => ({
  id,
  method: "GET",
  url,
  status: null,
  responseHeaders: [],
  events: [],
  heartbeats: 0,
  done,
});
const streams = (...records: LiveSseRecord[]) => new Map(records.map((r) => [r.id, r]));
const fetched = [makeFlow({ id: "a" }), makeFlow({ id: "b" })] as Flow[];

describe("listedRows", () => {
  it.each([
    { name: "no live streams", query: "", live: streams(), ids: ["a", "b"] },
    { name: "an open stream stands above", query: "", live: streams(live("s1")), ids: ["s1", "a", "b"] },
    { name: "a done stream is not listed", query: "", live: streams(live("s1", true)), ids: ["a", "b"] },
    { name: "a fetched id wins over its stream", query: "", live: streams(live("a")), ids: ["a", "b"] },
    {
      name: "a URL that does not parse gives no row",
      query: "",
      live: streams(live("s1", false, "nope")),
      ids: ["a", "b"],
    },
    { name: "a query lists the fetched flows alone", query: "host:x", live: streams(live("s1")), ids: ["a", "b"] },
    { name: "a blank query counts as none", query: "  ", live: streams(live("s1")), ids: ["s1", "a", "b"] },
  ])("$name", ({ query, live: records, ids }) => {
    expect(listedRows(query, fetched, records).map((f) => f.id)).toEqual(ids);
  });

  it("hands back the fetched list itself when nothing is added", () => {
    expect(listedRows("", fetched, streams())).toBe(fetched);
  });
});
