// The page's end of the shell's WebSocket (/__brelvo/ipc): command calls,
// shell operations, events and the window record, as JSON text frames.
//
//   page -> shell {"t":"invoke","id":7,"cmd":"get_flow","args":{...}}
//                 {"t":"invoke","id":9,"cmd":"list_flow_summaries","args":{...},
//                  "cache":true,"since":"41"}
//                 {"t":"shell","id":8,"op":"window.hide","args":{}}
//   shell -> page {"t":"reply","id":7,"ok":true,"value":...}
//                 {"t":"reply","id":9,"ok":true,"tag":"42","value":...}
//                 {"t":"reply","id":9,"ok":true,"tag":"41","same":true}
//                 {"t":"reply","id":9,"ok":true,"tag":"43","delta":{"add":[...],
//                  "update":[...],"remove":["id",...],"order":["id",...]}}
//                 {"t":"reply","id":7,"ok":false,"error":"text"}
//                 {"t":"event","event":"app-menu-select","payload":...}
//                 {"t":"window","state":{...}}
//
// A cacheable call names the tag of the value the page holds for the same
// command and arguments; when the new reply's text is that very text, the
// shell answers "same" and the call resolves with the object the page
// already has, so nothing is parsed and nothing downstream sees a change.
// When the value holds a list of records with ids (the value itself, or its
// first member that is an array), the shell may send only the records added,
// changed and removed since the value the page named; the bridge makes the
// new value from the one it holds, keeping every unchanged record's object,
// so every caller still gets one whole value. listChangeOf tells a consumer
// (the traffic grid) what changed, so that it can apply the same changes.
//
// Large replies in binary pieces (an addition both ends speak; the bridge
// script of the shell never asks for it): when the socket takes binary
// messages, every invoke carries "binary":true, and the shell then sends a
// successful reply frame of 1 MiB and more (a flow with its bodies, say) as
// binary messages of at most 128 KiB, one after another: each is a byte, 1
// when more pieces follow and 0 on the last, then the next part of the
// frame's UTF-8 JSON text. No one message is large (a browser's main thread
// receives a message in one task, in a time about proportional to its
// size); the bridge hands the pieces to a worker that joins, decodes and
// parses them (see replyParser), so the main thread only takes the parsed
// frame, handled from there on as if it had come as text. Every other frame
// stays text.

import { morePiecesFollow, workerParser, type FrameParser } from "./replyParser";

/**
 * The part of the browser's WebSocket the bridge uses. The handlers take
 * `never` so that the browser's own WebSocket fits; a stand-in calls
 * onmessage with {data: text}, or {data: ArrayBuffer} for a binary frame
 * when it has a `binaryType`.
 */
export interface SocketLike {
  /** Present when the socket takes binary frames; the bridge sets "arraybuffer". */
  binaryType?: string;
  onopen: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

/** The calling window's record, as the shell keeps it. */
export interface WindowState {
  label: string;
  title: string;
  url: string;
  visible: boolean;
  minimized: boolean;
  focused: boolean;
  theme: "light" | "dark" | null;
  background: string | null;
  appearance: string | null;
  locale: string;
}

export interface InvokeOptions {
  /** The reply may be answered "same" when it did not change since the last one. */
  cache?: boolean;
}

/** The changes of a "delta" reply, as the shell sends them. */
interface ListDelta {
  add: unknown[];
  update: unknown[];
  remove: string[];
  /** Every id in its new place; absent: the added records first, then the kept ones in their old order. */
  order?: string[];
}

/** How a list the bridge made from a delta differs from the one before it. */
export interface ListChange<T = unknown> {
  previous: readonly T[];
  add: T[];
  update: T[];
  remove: T[];
  /** Whether the kept records moved relative to each other or added records sit elsewhere than first. */
  reordered: boolean;
}

// Each change names the list before it, so a list that kept its own change
// would keep the one before it, and so on back to the session's first: every
// list and every replaced record, while the newest is shown. A list's change
// is therefore dropped once a delta has been applied to it.
const listChanges = new WeakMap<readonly unknown[], ListChange>();

/**
 * The changes that made `list` from its previous list, when the bridge made
 * it from a delta and no later delta has been applied to `list`.
 */
export function listChangeOf<T>(list: readonly T[]): ListChange<T> | undefined {
  return listChanges.get(list) as ListChange<T> | undefined;
}

type Keyed = { id: string };

function isKeyed(item: unknown): item is Keyed {
  return item !== null && typeof item === "object" && typeof (item as { id?: unknown }).id === "string";
}

function isDelta(delta: unknown): delta is ListDelta {
  if (delta === null || typeof delta !== "object") return false;
  const d = delta as Record<string, unknown>;
  return (
    Array.isArray(d.add) &&
    Array.isArray(d.update) &&
    Array.isArray(d.remove) &&
    (d.order === undefined || Array.isArray(d.order))
  );
}

/**
 * `held` with `delta` applied to its list; undefined when the delta does not
 * fit it (no list, an unknown id, a record without one), so that the caller
 * asks for the whole value instead.
 */
export function applyListDelta(held: unknown, delta: unknown): unknown {
  if (!isDelta(delta)) return undefined;
  let key: string | undefined;
  let list: unknown[];
  if (Array.isArray(held)) {
    list = held;
  } else if (held !== null && typeof held === "object") {
    const record = held as Record<string, unknown>;
    key = Object.keys(record).find((k) => Array.isArray(record[k]));
    if (key === undefined) return undefined;
    list = record[key] as unknown[];
  } else {
    return undefined;
  }
  const byId = new Map<string, Keyed>();
  for (const item of list) {
    if (!isKeyed(item)) return undefined;
    byId.set(item.id, item);
  }
  const removed: Keyed[] = [];
  for (const id of delta.remove) {
    const item = typeof id === "string" ? byId.get(id) : undefined;
    if (!item) return undefined;
    removed.push(item);
    byId.delete(id);
  }
  for (const item of delta.update) {
    if (!isKeyed(item) || !byId.has(item.id)) return undefined;
    byId.set(item.id, item);
  }
  const added: Keyed[] = [];
  for (const item of delta.add) {
    if (!isKeyed(item) || byId.has(item.id)) return undefined;
    added.push(item);
  }
  let next: Keyed[];
  if (delta.order === undefined) {
    next = added.slice();
    for (const item of list as Keyed[]) {
      const kept = byId.get(item.id);
      if (kept) next.push(kept);
    }
  } else {
    for (const item of added) byId.set(item.id, item);
    next = [];
    for (const id of delta.order) {
      const item = typeof id === "string" ? byId.get(id) : undefined;
      if (!item) return undefined;
      next.push(item);
    }
    if (next.length !== byId.size) return undefined;
  }
  listChanges.delete(list);
  listChanges.set(next, {
    previous: list,
    add: added,
    update: delta.update as Keyed[],
    remove: removed,
    reordered: delta.order !== undefined,
  });
  return key === undefined ? next : { ...(held as Record<string, unknown>), [key]: next };
}

export type EventHandler<T = unknown> = (payload: T, event: string) => void;
export type Unlisten = () => void;

export interface BridgeOptions {
  /** Timer for reconnecting; tests pass their own. */
  setTimer?: (run: () => void, ms: number) => unknown;
  /** Parses the binary pieces of large replies; by default in a worker. */
  parseFrame?: FrameParser;
}

/** The text of a rejection when a large reply could not be read. */
export const UNREADABLE_REPLY = "The reply could not be read";

// The id of a reply in binary pieces, from the start the shell always
// writes ({"t":"reply","id":7,...}) after each piece's leading byte; null
// when the start is another.
function replyIdOf(pieces: readonly ArrayBuffer[]): number | null {
  const start = new Uint8Array(48);
  let length = 0;
  for (const piece of pieces) {
    if (length === start.length) break;
    const part = new Uint8Array(piece).subarray(1, 1 + start.length - length);
    start.set(part, length);
    length += part.length;
  }
  const found = /^\{"t":"reply","id":(\d+)[,}]/.exec(new TextDecoder().decode(start.subarray(0, length)));
  return found ? Number(found[1]) : null;
}

/** The text of a rejection when the socket closed under a call already sent. */
export const CONNECTION_CLOSED = "The connection to Brelvo was closed";

// Cached replies kept per page; the workspace polls only a handful of keys.
const MAX_CACHED = 32;

interface Cached {
  tag: string;
  value: unknown;
}

interface Call {
  frame: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  sent: boolean;
  cacheKey: string | undefined;
  held: Cached | undefined; // what "same" refers to, fixed when the frame went out
}

interface ReplyFrame {
  t: "reply";
  id: number;
  ok: boolean;
  value?: unknown;
  error?: unknown;
  tag?: unknown;
  same?: unknown;
  delta?: unknown;
}

export class ShellBridge {
  private readonly url: string;
  private readonly factory: SocketFactory;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly parseFrame: FrameParser;
  private socket: SocketLike | null = null;
  private open = false;
  private closedForGood = false;
  private backoff = 200;
  private nextId = 1;
  private readonly calls = new Map<number, Call>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private readonly stateHandlers = new Set<(state: WindowState) => void>();
  private readonly cache = new Map<string, Cached>();
  private state: WindowState | null = null;
  private pieces: ArrayBuffer[] = []; // of the large reply arriving

  constructor(url: string, factory: SocketFactory, options: BridgeOptions = {}) {
    this.url = url;
    this.factory = factory;
    this.setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.parseFrame = options.parseFrame ?? workerParser();
    this.connect();
  }

  /** An application command; rejects with the error text itself. */
  invoke<T>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
    const frame: Record<string, unknown> = { t: "invoke", cmd, args };
    const cacheKey = options.cache ? cmd + "\n" + JSON.stringify(args) : undefined;
    return this.call(frame, cacheKey) as Promise<T>;
  }

  /** A shell operation of the calling window ("window.hide", "updater.check", ...). */
  shell<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call({ t: "shell", op, args }) as Promise<T>;
  }

  /** Every page gets every event sent to it; this only picks them up. */
  listen<T>(event: string, handler: EventHandler<T>): Unlisten {
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    const own: EventHandler = (payload, name) => handler(payload as T, name);
    handlers.add(own);
    return () => {
      handlers.delete(own);
    };
  }

  /** The last window record the shell sent; null before the first. */
  windowState(): WindowState | null {
    return this.state;
  }

  onWindowState(handler: (state: WindowState) => void): Unlisten {
    const own = (state: WindowState) => handler(state);
    this.stateHandlers.add(own);
    return () => {
      this.stateHandlers.delete(own);
    };
  }

  /** Closes the socket for good; calls still waiting are rejected. */
  dispose(): void {
    this.closedForGood = true;
    const socket = this.socket;
    this.socket = null;
    this.open = false;
    for (const [id, call] of this.calls) {
      this.calls.delete(id);
      call.reject(CONNECTION_CLOSED);
    }
    socket?.close();
  }

  private connect(): void {
    if (this.closedForGood) return;
    const socket = this.factory(this.url);
    this.socket = socket;
    this.pieces = [];
    if (socket.binaryType !== undefined) socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.open = true;
      this.backoff = 200;
      // A new session: tags of the old one mean nothing to it.
      this.cache.clear();
      for (const call of this.calls.values()) {
        if (!call.sent) this.send(call);
      }
    };
    socket.onmessage = (message: { data: unknown }) => {
      if (this.socket !== socket) return;
      if (typeof message.data === "string") this.receive(message.data);
      else if (message.data instanceof ArrayBuffer) this.receiveBinary(socket, message.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.open = false;
      this.socket = null;
      // Replies to calls already sent can no longer arrive.
      for (const [id, call] of this.calls) {
        if (!call.sent) continue;
        this.calls.delete(id);
        call.reject(CONNECTION_CLOSED);
      }
      if (this.closedForGood) return;
      const delay = this.backoff;
      this.backoff = Math.min(this.backoff * 2, 3000);
      this.setTimer(() => this.connect(), delay);
    };
  }

  private call(frame: Record<string, unknown>, cacheKey?: string): Promise<unknown> {
    if (this.closedForGood) return Promise.reject(CONNECTION_CLOSED);
    const id = this.nextId++;
    frame.id = id;
    return new Promise((resolve, reject) => {
      const call: Call = { frame, resolve, reject, sent: false, cacheKey, held: undefined };
      this.calls.set(id, call);
      if (this.open) this.send(call);
    });
  }

  // The frame's text is made when it goes out, so that "since" names what
  // the page holds at that moment, in this session.
  private send(call: Call): void {
    const socket = this.socket;
    if (!socket) return;
    if (call.cacheKey !== undefined) {
      call.frame.cache = true;
      const held = this.cache.get(call.cacheKey);
      if (held) {
        call.frame.since = held.tag;
        call.held = held;
      } else {
        delete call.frame.since;
        call.held = undefined;
      }
    }
    if (socket.binaryType !== undefined && call.frame.t === "invoke") call.frame.binary = true;
    call.sent = true;
    socket.send(JSON.stringify(call.frame));
  }

  private receive(text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== "object") return;
    const f = frame as { t?: unknown };
    if (f.t === "reply") this.reply(frame as ReplyFrame);
    else if (f.t === "event") this.event(frame as { event?: unknown; payload?: unknown });
    else if (f.t === "window") this.windowFrame((frame as { state?: unknown }).state);
  }

  // Binary messages are the pieces of a large reply, parsed off the main
  // thread once the last has come. Its call is settled when the parse comes
  // back, unless the socket it came on has closed by then (the call was
  // rejected with it).
  private receiveBinary(socket: SocketLike, piece: ArrayBuffer): void {
    this.pieces.push(piece);
    if (morePiecesFollow(piece)) {
      // The worker starts while the rest arrives.
      if (this.pieces.length === 1) this.parseFrame.prepare?.();
      return;
    }
    const pieces = this.pieces;
    this.pieces = [];
    const id = replyIdOf(pieces);
    this.parseFrame(pieces).then(
      (frame) => {
        if (this.socket !== socket || frame === null || typeof frame !== "object") return;
        if ((frame as { t?: unknown }).t === "reply") this.reply(frame as ReplyFrame);
      },
      (error: unknown) => {
        const call = id === null ? undefined : this.calls.get(id);
        if (this.socket !== socket || !call || !call.sent) return;
        this.calls.delete(id!);
        call.reject(`${UNREADABLE_REPLY}: ${error instanceof Error ? error.message : String(error)}`);
      },
    );
  }

  private reply(frame: ReplyFrame): void {
    const call = this.calls.get(frame.id);
    if (!call) return;
    this.calls.delete(frame.id);
    if (!frame.ok) {
      call.reject(typeof frame.error === "string" ? frame.error : String(frame.error));
      return;
    }
    const tag = typeof frame.tag === "string" ? frame.tag : undefined;
    if (frame.same === true) {
      if (call.held && call.held.tag === tag && call.cacheKey !== undefined) {
        this.remember(call.cacheKey, call.held);
        call.resolve(call.held.value);
      } else {
        this.askInFull(frame.id, call);
      }
      return;
    }
    if (frame.delta !== undefined) {
      const value = call.held ? applyListDelta(call.held.value, frame.delta) : undefined;
      if (value === undefined || call.cacheKey === undefined || tag === undefined) {
        this.askInFull(frame.id, call);
        return;
      }
      this.remember(call.cacheKey, { tag, value });
      call.resolve(value);
      return;
    }
    const value = frame.value === undefined ? null : frame.value;
    if (call.cacheKey !== undefined && tag !== undefined) {
      this.remember(call.cacheKey, { tag, value });
    }
    call.resolve(value);
  }

  // Never expected: the reply refers to a value the page cannot name.
  private askInFull(id: number, call: Call): void {
    call.cacheKey = undefined;
    call.held = undefined;
    delete call.frame.cache;
    delete call.frame.since;
    call.sent = false;
    this.calls.set(id, call);
    if (this.open) this.send(call);
  }

  private remember(key: string, entry: Cached): void {
    this.cache.delete(key);
    this.cache.set(key, entry);
    if (this.cache.size > MAX_CACHED) {
      const oldest = this.cache.keys().next().value;
      if (oldest !== undefined) this.cache.delete(oldest);
    }
  }

  private event(frame: { event?: unknown; payload?: unknown }): void {
    if (typeof frame.event !== "string") return;
    const handlers = this.listeners.get(frame.event);
    if (!handlers) return;
    const payload = frame.payload === undefined ? null : frame.payload;
    for (const handler of Array.from(handlers)) {
      try {
        handler(payload, frame.event);
      } catch (error) {
        console.error(error);
      }
    }
  }

  private windowFrame(state: unknown): void {
    if (state === null || typeof state !== "object") return;
    this.state = state as WindowState;
    for (const handler of Array.from(this.stateHandlers)) {
      try {
        handler(this.state);
      } catch (error) {
        console.error(error);
      }
    }
  }
}
