import { describe, expect, it } from "vitest";
import {
  flowFromLive,
  isLiveStream,
  liveParse,
  liveUpdateFromDetail,
  mergeLiveUpdate,
  type LiveSseRecord,
} from "./sseLive";
import type { SseEvent, SseLiveUpdate } from "./types";

const event = (data: string): SseEvent => ({
  event: null,
  id: null,
  retry: null,
  data,
  comment: null,
  dataLines: 1,
  heartbeat: false,
});

function update(patch: Partial<SseLiveUpdate> = {}): SseLiveUpdate {
  return {
    flowId: "f1",
    url: "https://api.example/v1/stream?x=1",
    method: "POST",
    status: 200,
    responseHeaders: [["content-type", "text/event-stream"]],
    events: [],
    eventCount: 0,
    heartbeats: 0,
    truncated: false,
    done: false,
    ...patch,
  };
}

function record(url: string): LiveSseRecord {
  return { id: "f1", method: "GET", url, status: null, responseHeaders: [], events: [], heartbeats: 0, done: false };
}

describe("live SSE feed", () => {
  it("starts a record without events and grows it with each update", () => {
    let streams = mergeLiveUpdate(new Map(), update());
    expect(streams.get("f1")).toMatchObject({ id: "f1", events: [], heartbeats: 0, done: false });
    const before = streams;
    streams = mergeLiveUpdate(streams, update({ events: [event("a")], heartbeats: 2, responseHeaders: [] }));
    streams = mergeLiveUpdate(streams, update({ events: [event("b")], heartbeats: 1 }));
    const r = streams.get("f1")!;
    expect(r.events.map((e) => e.data)).toEqual(["a", "b"]);
    expect(r.heartbeats).toBe(1);
    expect(r.responseHeaders).toEqual([["content-type", "text/event-stream"]]);
    expect(before.get("f1")!.events).toEqual([]);
  });

  it("keeps earlier headers when an update has none, and stays done", () => {
    let streams = mergeLiveUpdate(new Map(), update());
    streams = mergeLiveUpdate(streams, update({ responseHeaders: [], done: true }));
    streams = mergeLiveUpdate(streams, update({ responseHeaders: [], done: false }));
    expect(streams.get("f1")!.done).toBe(true);
    expect(streams.get("f1")!.responseHeaders).toHaveLength(1);
    expect(isLiveStream(streams.get("f1"))).toBe(false);
    expect(isLiveStream(undefined)).toBe(false);
  });

  it.each([
    ["https://a.example/x?y=1#frag", 443, "/x?y=1"],
    ["http://a.example/", 80, "/"],
    ["https://a.example:8080/s", 8080, "/s"],
    ["wss://a.example/s", 80, "/s"],
  ])("a provisional row of %s has port %i and path %s", (url, port, path) => {
    const row = flowFromLive(record(url))!;
    expect(row).toMatchObject({ port, path, origin: "live", durationMs: null, ruleHits: [] });
  });

  it("gives no row for a URL that does not parse", () => {
    expect(flowFromLive(record("not a url"))).toBeNull();
  });

  it("parses a live record without a backend parse", () => {
    expect(liveParse(record("https://a.example/"))).toEqual({
      events: [],
      aggregated: null,
      format: "unknown",
      parseError: null,
      heartbeats: 0,
      truncated: false,
      isSse: true,
    });
  });

  it("takes a page event's detail only with a text flowId", () => {
    expect(liveUpdateFromDetail({ flowId: 3 })).toBeNull();
    expect(liveUpdateFromDetail({ flowId: "f2", url: "https://a.example/" })).toMatchObject({
      flowId: "f2",
      events: [],
      done: false,
    });
  });
});
