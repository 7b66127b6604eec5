import { afterEach, describe, expect, it } from "vitest";
import {
  applyListDelta,
  CONNECTION_CLOSED,
  listChangeOf,
  ShellBridge,
  UNREADABLE_REPLY,
  type SocketLike,
} from "./bridge";
import { appWindow, useBridgeForTesting } from "./index";
import { parseHere, type FrameParser } from "./replyParser";

// A WebSocket stand-in: records what the page sends and lets the test
// open, answer and close it.
class FakeSocket implements SocketLike {
  onopen: ((event: never) => void) | null = null;
  onmessage: ((event: never) => void) | null = null;
  onclose: ((event: never) => void) | null = null;
  sent: Record<string, unknown>[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.({} as never);
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) } as never);
  }
  drop() {
    this.onclose?.({} as never);
  }
  last() {
    return this.sent[this.sent.length - 1];
  }
}

// A socket that takes binary frames, as the browser's does.
class BinarySocket extends FakeSocket {
  binaryType = "blob";
  // The frame's text in binary pieces of `size` bytes, as the shell sends a
  // large reply; the last piece says more follow unless `end`.
  deliverPieces(frame: unknown, size = 7, end = true) {
    const bytes = new TextEncoder().encode(typeof frame === "string" ? frame : JSON.stringify(frame));
    for (let at = 0; at < bytes.length; at += size) {
      const part = bytes.subarray(at, at + size);
      const piece = new Uint8Array(part.length + 1);
      piece[0] = at + size < bytes.length || !end ? 1 : 0;
      piece.set(part, 1);
      this.onmessage?.({ data: piece.buffer } as never);
    }
  }
}

function setup(options: { binary?: boolean; parseFrame?: FrameParser } = {}) {
  const sockets: BinarySocket[] = [];
  const timers: (() => void)[] = [];
  const bridge = new ShellBridge(
    "ws://127.0.0.1:1/__brelvo/ipc?window=main",
    (url) => {
      const socket = options.binary ? new BinarySocket(url) : (new FakeSocket(url) as BinarySocket);
      sockets.push(socket);
      return socket;
    },
    { setTimer: (run) => timers.push(run), parseFrame: options.parseFrame ?? parseHere },
  );
  sockets[0].open();
  return { bridge, sockets, timers, socket: () => sockets[sockets.length - 1] };
}

afterEach(() => useBridgeForTesting(null));

describe("ShellBridge", () => {
  it("matches replies to calls by id, in any order", async () => {
    const { bridge, socket } = setup();
    const a = bridge.invoke("get_flow", { id: "a" });
    const b = bridge.invoke("get_flow", { id: "b" });
    const [first, second] = socket().sent;
    expect(first).toEqual({ t: "invoke", id: first.id, cmd: "get_flow", args: { id: "a" } });
    socket().deliver({ t: "reply", id: second.id, ok: true, value: { id: "b" } });
    socket().deliver({ t: "reply", id: first.id, ok: true, value: { id: "a" } });
    await expect(a).resolves.toEqual({ id: "a" });
    await expect(b).resolves.toEqual({ id: "b" });
  });

  it("rejects with the error text itself", async () => {
    const { bridge, socket } = setup();
    const call = bridge.invoke("get_flo");
    socket().deliver({ t: "reply", id: socket().last().id, ok: false, error: "Command get_flo not found" });
    const error = await call.catch((e: unknown) => e);
    expect(error).toBe("Command get_flo not found");
  });

  it("resolves an unchanged cacheable reply with the object it already holds", async () => {
    const { bridge, socket } = setup();
    const first = bridge.invoke("list_flow_summaries", { query: "" }, { cache: true });
    const f1 = socket().last();
    expect(f1.cache).toBe(true);
    expect(f1).not.toHaveProperty("since");
    socket().deliver({ t: "reply", id: f1.id, ok: true, tag: "7", value: { flows: [1], errors: [] } });
    const held = await first;

    const second = bridge.invoke("list_flow_summaries", { query: "" }, { cache: true });
    const f2 = socket().last();
    expect(f2.since).toBe("7");
    socket().deliver(`{"t":"reply","id":${String(f2.id)},"ok":true,"same":true,"tag":"7"}`);
    expect(await second).toBe(held);

    // Other arguments hold nothing yet.
    void bridge.invoke("list_flow_summaries", { query: "host:a" }, { cache: true });
    expect(socket().last()).not.toHaveProperty("since");

    const third = bridge.invoke("list_flow_summaries", { query: "" }, { cache: true });
    const f3 = socket().last();
    socket().deliver({ t: "reply", id: f3.id, ok: true, tag: "8", value: { flows: [1, 2], errors: [] } });
    const changed = await third;
    expect(changed).not.toBe(held);
    expect(changed).toEqual({ flows: [1, 2], errors: [] });
  });

  it("answers overlapping cacheable calls with the value each one named", async () => {
    const { bridge, socket } = setup();
    const seed = bridge.invoke("list_flows", { query: "" }, { cache: true });
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, tag: "1", value: ["old"] });
    const old = await seed;
    const a = bridge.invoke("list_flows", { query: "" }, { cache: true });
    const fa = socket().last();
    const b = bridge.invoke("list_flows", { query: "" }, { cache: true });
    const fb = socket().last();
    expect([fa.since, fb.since]).toEqual(["1", "1"]);
    socket().deliver({ t: "reply", id: fa.id, ok: true, tag: "2", value: ["new"] });
    socket().deliver({ t: "reply", id: fb.id, ok: true, same: true, tag: "1" });
    expect(await a).toEqual(["new"]);
    expect(await b).toBe(old);
  });

  it("makes the new list from a delta, keeping unchanged records and telling what changed", async () => {
    const { bridge, socket } = setup();
    const a = { id: "a", status: 200 };
    const b = { id: "b", status: null };
    const c = { id: "c", status: 200 };
    const poll = () =>
      bridge.invoke<{ flows: { id: string }[]; errors: unknown[] }>(
        "list_flow_summaries",
        { query: "" },
        { cache: true },
      );
    const first = poll();
    socket().deliver({
      t: "reply",
      id: socket().last().id,
      ok: true,
      tag: "1",
      value: { flows: [b, a, c], errors: [] },
    });
    const held = await first;

    const second = poll();
    expect(socket().last().since).toBe("1");
    const b2 = { id: "b", status: 404 };
    const d = { id: "d", status: null };
    socket().deliver({
      t: "reply",
      id: socket().last().id,
      ok: true,
      tag: "2",
      delta: { add: [d], update: [b2], remove: ["c"] },
    });
    const changed = await second;
    expect(changed).toEqual({ flows: [d, b2, a], errors: [] });
    expect(changed.flows[2]).toBe(held.flows[1]);
    expect(held.flows).toEqual([b, a, c]); // the value held before is left as it was
    expect(listChangeOf(changed.flows)).toEqual({
      previous: held.flows,
      add: [d],
      update: [b2],
      remove: [c],
      reordered: false,
    });

    // The next poll names the value made from the delta, and a later delta
    // applies to it; an "order" places every record.
    const third = poll();
    expect(socket().last().since).toBe("2");
    socket().deliver({
      t: "reply",
      id: socket().last().id,
      ok: true,
      tag: "3",
      delta: { add: [], update: [], remove: [], order: ["a", "d", "b"] },
    });
    const moved = await third;
    expect(moved.flows.map((f) => f.id)).toEqual(["a", "d", "b"]);
    expect(listChangeOf(moved.flows)?.reordered).toBe(true);
    expect(listChangeOf(moved.flows)?.previous).toBe(changed.flows);
    // Superseded lists let go of their changes: otherwise each change, naming
    // the list before it, would keep every list of the session.
    expect(listChangeOf(changed.flows)).toBeUndefined();
    const fourth = poll();
    socket().deliver(`{"t":"reply","id":${String(socket().last().id)},"ok":true,"same":true,"tag":"3"}`);
    expect(await fourth).toBe(moved);
    expect(listChangeOf(held.flows)).toBeUndefined();
  });

  it("asks again in full when a delta does not fit the value it holds", async () => {
    const { bridge, socket } = setup();
    const seed = bridge.invoke("list_flows", { query: "" }, { cache: true });
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, tag: "1", value: [{ id: "a" }] });
    await seed;
    const call = bridge.invoke("list_flows", { query: "" }, { cache: true });
    const f = socket().last();
    socket().deliver({ t: "reply", id: f.id, ok: true, tag: "2", delta: { add: [], update: [], remove: ["zz"] } });
    const again = socket().last();
    expect(again).toEqual({ t: "invoke", id: f.id, cmd: "list_flows", args: { query: "" } });
    socket().deliver({ t: "reply", id: again.id, ok: true, value: [{ id: "b" }] });
    expect(await call).toEqual([{ id: "b" }]);
  });

  it("refuses deltas that do not fit the value", () => {
    const list = [{ id: "a" }, { id: "b" }];
    const cases: [string, unknown, unknown][] = [
      ["no list in the value", { count: 1 }, { add: [], update: [], remove: [] }],
      ["a scalar value", 3, { add: [], update: [], remove: [] }],
      ["a record without an id", [{ id: "a" }, { name: "x" }], { add: [], update: [], remove: [] }],
      ["removing an unknown id", list, { add: [], update: [], remove: ["c"] }],
      ["updating an unknown id", list, { add: [], update: [{ id: "c" }], remove: [] }],
      ["adding a held id", list, { add: [{ id: "a" }], update: [], remove: [] }],
      ["an order naming an unknown id", list, { add: [], update: [], remove: [], order: ["a", "c"] }],
      ["an order leaving one out", list, { add: [], update: [], remove: [], order: ["a"] }],
      ["not a delta", list, { add: [] }],
    ];
    for (const [name, held, delta] of cases) {
      expect(applyListDelta(held, delta), name).toBeUndefined();
    }
    expect(applyListDelta(list, { add: [{ id: "c" }], update: [], remove: ["a"] })).toEqual([{ id: "c" }, { id: "b" }]);
  });

  it("asks again in full when a same reply names a value it does not hold", async () => {
    const { bridge, socket } = setup();
    const call = bridge.invoke("list_flows", { query: "" }, { cache: true });
    const f = socket().last();
    socket().deliver({ t: "reply", id: f.id, ok: true, same: true, tag: "99" });
    const again = socket().last();
    expect(again).toEqual({ t: "invoke", id: f.id, cmd: "list_flows", args: { query: "" } });
    socket().deliver({ t: "reply", id: again.id, ok: true, value: ["full"] });
    expect(await call).toEqual(["full"]);
  });

  it("forgets cached replies when a new connection opens", async () => {
    const { bridge, socket, timers } = setup();
    const call = bridge.invoke("list_flows", { query: "" }, { cache: true });
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, tag: "3", value: [] });
    await call;
    socket().drop();
    timers.shift()!();
    const later = bridge.invoke("list_flows", { query: "" }, { cache: true });
    socket().open();
    expect(socket().last()).not.toHaveProperty("since");
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, tag: "1", value: [] });
    await later;
  });

  it("rejects calls already sent when the socket closes and sends waiting ones after reconnecting", async () => {
    const { bridge, sockets, socket, timers } = setup();
    const sent = bridge.invoke("hold");
    socket().drop();
    await expect(sent).rejects.toBe(CONNECTION_CLOSED);
    const waiting = bridge.invoke("echo", { n: 1 });
    expect(timers).toHaveLength(1);
    timers.shift()!();
    expect(sockets).toHaveLength(2);
    expect(socket().sent).toEqual([]);
    socket().open();
    expect(socket().last()).toMatchObject({ cmd: "echo", args: { n: 1 } });
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, value: { n: 1 } });
    await expect(waiting).resolves.toEqual({ n: 1 });
  });

  it("takes large replies as binary frames parsed by the frame parser", async () => {
    const parsed: number[] = [];
    let prepared = 0;
    const parseFrame: FrameParser = (pieces) => {
      parsed.push(pieces.length);
      return parseHere(pieces);
    };
    parseFrame.prepare = () => (prepared += 1);
    const { bridge, socket } = setup({ binary: true, parseFrame });
    expect(socket().binaryType).toBe("arraybuffer");
    const first = bridge.invoke("get_flow", { id: "a" }, { cache: true });
    expect(socket().last()).toMatchObject({ t: "invoke", cmd: "get_flow", cache: true, binary: true });
    // Pieces of 7 bytes end inside two- and four-byte characters; an event
    // between them is taken at once.
    const value = { id: "a", responseBody: "ü𝄞".repeat(100) };
    const events: unknown[] = [];
    bridge.listen("tick", (payload) => events.push(payload));
    const reply = { t: "reply", id: socket().last().id, ok: true, tag: "5", value };
    const text = JSON.stringify(reply);
    socket().deliverPieces(text.slice(0, 40), 7, false);
    socket().deliver({ t: "event", event: "tick", payload: 1 });
    expect(events).toEqual([1]);
    expect(parsed).toEqual([]);
    expect(prepared).toBe(1);
    socket().deliverPieces(text.slice(40), 7);
    const held = await first;
    expect(held).toEqual(value);
    expect(parsed).toHaveLength(1);
    // Held like a text reply: "same" resolves with the very object.
    const again = bridge.invoke("get_flow", { id: "a" }, { cache: true });
    expect(socket().last()).toMatchObject({ since: "5", binary: true });
    socket().deliver({ t: "reply", id: socket().last().id, ok: true, tag: "5", same: true });
    expect(await again).toBe(held);
    // Shell operations never take binary replies.
    void bridge.shell("window.hide");
    expect(socket().last()).not.toHaveProperty("binary");
  });

  it("rejects the call of a binary reply that does not parse, and drops one it cannot name", async () => {
    const { bridge, socket } = setup({ binary: true });
    const call = bridge.invoke("get_flow", { id: "a" });
    const other = bridge.invoke("get_flow", { id: "b" });
    const [a, b] = socket().sent;
    socket().deliverPieces(`{"t":"reply","id":${a.id},"ok":true,"value":{"id":"a"`);
    socket().deliverPieces(`{"id":${b.id},"t":"reply","ok":true,"value":`);
    const error = await call.catch((e: unknown) => e);
    expect(error).toMatch(new RegExp(`^${UNREADABLE_REPLY}: `));
    // The second call is still waiting: a whole reply settles it.
    socket().deliver({ t: "reply", id: b.id, ok: true, value: { id: "b" } });
    await expect(other).resolves.toEqual({ id: "b" });
  });

  it("delivers events to their listeners until they stop listening", () => {
    const { bridge, socket } = setup();
    const seen: unknown[] = [];
    const stop = bridge.listen<string>("app-menu-select", (payload) => seen.push(payload));
    bridge.listen("other", () => seen.push("other"));
    socket().deliver({ t: "event", event: "app-menu-select", payload: "open-har" });
    stop();
    socket().deliver({ t: "event", event: "app-menu-select", payload: "open-rules" });
    expect(seen).toEqual(["open-har"]);
  });

  it("keeps the window record, so isVisible answers without asking", async () => {
    const { bridge, socket } = setup();
    useBridgeForTesting(bridge);
    const states: boolean[] = [];
    appWindow.onStateChange((s) => states.push(s.visible));
    socket().deliver({
      t: "window",
      state: { label: "updater", title: "", url: "", visible: false, minimized: false, focused: false },
    });
    const before = socket().sent.length;
    await expect(appWindow.isVisible()).resolves.toBe(false);
    expect(socket().sent.length).toBe(before);
    expect(states).toEqual([false]);
  });

  it("sends the window operations as shell frames", async () => {
    const { bridge, socket } = setup();
    useBridgeForTesting(bridge);
    const cases: [() => Promise<void>, string, Record<string, unknown>][] = [
      [() => appWindow.hide(), "window.hide", {}],
      [() => appWindow.setTitle("Preferences — Brelvo"), "window.setTitle", { title: "Preferences — Brelvo" }],
      [() => appWindow.setTheme(null), "window.setTheme", { theme: null }],
      [() => appWindow.setBackgroundColor([4, 22, 27, 255]), "window.setBackgroundColor", { color: [4, 22, 27, 255] }],
      [() => appWindow.startDragging(), "window.startDragging", {}],
    ];
    for (const [run, op, args] of cases) {
      const done = run();
      expect(socket().last()).toEqual({ t: "shell", id: socket().last().id, op, args });
      socket().deliver({ t: "reply", id: socket().last().id, ok: true, value: null });
      await done;
    }
  });
});
