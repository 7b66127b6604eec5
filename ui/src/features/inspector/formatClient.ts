// The page's side of the format worker: one worker per page, started on the
// first request; each request is numbered and completed by its own reply. A
// worker error completes every pending request with an empty answer.
//
// The client remembers which texts the worker holds (the last few it was
// sent or made, see formatProtocol) and drops the oldest beyond that, so a
// text is sent once however often it is searched or laid out as a tree;
// the pretty answer of a held text is kept with it and given again at once.
// Messages leave in the order they were asked for, each long text in
// pieces, so a request that names a held text never overtakes the text.
import type { JsonTreeState, Match, PrettyResult, SearchResult, TreeRows } from "./bodyClass";
import {
  PART_UNITS,
  partCollector,
  type TextPart,
  type TextRef,
  type TextRequest,
  type WorkerReply,
  type WorkerRequest,
} from "./formatProtocol";

/** The worker's tree answer: the shown rows, or the parser's message. */
export type TreeResult = { rows: TreeRows; error: null } | { rows: null; error: string };

/** How many texts the worker holds at once (a body and its pretty form count as two). */
export const HELD_TEXTS = 4;

type Pending = (
  | { kind: "pretty"; done: (result: PrettyResult) => void }
  | { kind: "search"; done: (result: SearchResult) => void }
  | { kind: "tree"; done: (result: TreeResult) => void }
) & { request: TextRequest; text: string };

export interface WorkerLike {
  postMessage(message: WorkerRequest | TextPart): void;
  onmessage: ((event: MessageEvent<WorkerReply | TextPart>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

interface Held {
  key: number;
  text: string;
  pretty?: PrettyResult;
}

const startWorker = (): WorkerLike =>
  new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module", name: "formatWorker" }) as WorkerLike;

/** A client over a worker made by `start` on first use. */
export function createFormatClient(start: () => WorkerLike = startWorker) {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  let nextKey = 1;
  const pending = new Map<number, Pending>();
  // The pieces of reply texts still arriving, by request id.
  const parts = partCollector();
  // The texts the worker holds, least recently used first.
  let held: Held[] = [];

  function settleEmpty(entry: Pending) {
    if (entry.kind === "pretty") entry.done({ text: "", truncated: false });
    else if (entry.kind === "tree") entry.done({ rows: null, error: "" });
    else entry.done({ ok: true, matches: [], active: 0, exhausted: false });
  }

  function heldOf(text: string): Held | undefined {
    const at = held.findIndex((h) => h.text === text);
    if (at < 0) return undefined;
    const [entry] = held.splice(at, 1);
    held.push(entry);
    return entry;
  }

  function hold(key: number, text: string): Held {
    const entry = { key, text };
    held.push(entry);
    while (held.length > HELD_TEXTS) enqueue({ id: 0, kind: "drop", key: held.shift()!.key });
    return entry;
  }

  // The reference to `text` for a request: its key, and the text itself
  // when the worker does not hold it yet.
  function refer(text: string): TextRef {
    const entry = heldOf(text);
    if (entry) return { key: entry.key };
    const key = nextKey++;
    hold(key, text);
    return { key, text };
  }

  function onReply(message: WorkerReply | TextPart) {
    const reply = parts.take<WorkerReply>(message);
    if (!reply) return;
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.kind === "missing") {
      // The worker lost the text (it should not): send it again.
      entry.request = { ...entry.request, ...refer(entry.text), text: entry.text };
      send(entry.request, entry);
    } else if (entry.kind === "pretty" && reply.kind === "pretty") {
      const text = reply.text;
      const result = reply.rows
        ? { text, truncated: reply.truncated, rows: reply.rows }
        : { text, truncated: reply.truncated };
      if (entry.request.kind === "pretty") {
        const source = held.find((h) => h.key === entry.request.key);
        if (source) source.pretty = result;
        hold(entry.request.keepAs, text);
      }
      entry.done(result);
    } else if (entry.kind === "search" && reply.kind === "search") {
      if (reply.error) {
        entry.done({ ok: false, error: reply.error });
        return;
      }
      const matches: Match[] = [];
      for (let i = 0; i + 1 < reply.matches.length; i += 2) {
        matches.push({ index: reply.matches[i], length: reply.matches[i + 1] });
      }
      entry.done({ ok: true, matches, active: 0, exhausted: reply.exhausted === true });
    } else if (entry.kind === "tree" && reply.kind === "tree") {
      entry.done(reply.rows ? { rows: reply.rows, error: null } : { rows: null, error: reply.error ?? "" });
    } else {
      settleEmpty(entry);
    }
  }

  function ensureWorker(): WorkerLike {
    if (worker) return worker;
    const made = start();
    made.onmessage = (event) => onReply(event.data);
    made.onerror = () => {
      const all = [...pending.values()];
      pending.clear();
      parts.clear();
      // What the worker holds is unknown now: it forgets everything.
      held = [];
      enqueue({ id: 0, kind: "reset" });
      all.forEach(settleEmpty);
    };
    worker = made;
    return made;
  }

  // Messages waiting to leave while a long text is being sent in pieces.
  const waiting: WorkerRequest[] = [];
  let sending = false;

  function enqueue(message: WorkerRequest) {
    ensureWorker();
    waiting.push(message);
    if (!sending) pump();
  }

  function send(request: TextRequest, entry: Pending) {
    pending.set(request.id, entry);
    enqueue(request);
  }

  // Posts what waits, in order; a long text goes in pieces, each posted in
  // its own task, so that the copying is spread over many short tasks.
  function pump() {
    const target = worker!;
    while (waiting.length > 0) {
      const message = waiting.shift()!;
      const long = message.kind !== "drop" && message.kind !== "reset" && (message.text?.length ?? 0) > PART_UNITS;
      if (long) {
        sending = true;
        void postInParts(target, message, message.text!).then(() => {
          sending = false;
          pump();
        });
        return;
      }
      if (message.id === 0 || pending.has(message.id)) target.postMessage(message);
    }
  }

  // A request settled meanwhile (the worker failed) stops sending.
  async function postInParts(target: WorkerLike, message: TextRequest, text: string) {
    let at = 0;
    for (; text.length - at > PART_UNITS; at += PART_UNITS) {
      if (!pending.has(message.id)) return;
      target.postMessage({ id: message.id, kind: "part", text: text.slice(at, at + PART_UNITS) });
      await new Promise((next) => setTimeout(next, 0));
    }
    if (pending.has(message.id)) target.postMessage({ ...message, text: text.slice(at) });
  }

  return {
    prettyInWorker: (text: string) => {
      const entry = heldOf(text);
      if (entry?.pretty) return Promise.resolve(entry.pretty);
      return new Promise<PrettyResult>((done) => {
        const request = { id: nextId++, kind: "pretty" as const, ...refer(text), keepAs: nextKey++ };
        send(request, { kind: "pretty", done, request, text });
      });
    },
    /** The pretty answer already given for `text`, if the client still holds it. */
    prettyHeld: (text: string): PrettyResult | null => held.find((h) => h.text === text)?.pretty ?? null,
    searchInWorker: (text: string, query: string, isRegex: boolean) =>
      new Promise<SearchResult>((done) => {
        const request = { id: nextId++, kind: "search" as const, ...refer(text), query, isRegex };
        send(request, { kind: "search", done, request, text });
      }),
    treeInWorker: (text: string, state: JsonTreeState, depth: number) =>
      new Promise<TreeResult>((done) => {
        const request = {
          id: nextId++,
          kind: "tree" as const,
          ...refer(text),
          open: [...state.open],
          closed: [...state.closed],
          depth,
        };
        send(request, { kind: "tree", done, request, text });
      }),
  };
}

const pageClient = createFormatClient();
export const prettyInWorker = pageClient.prettyInWorker;
export const prettyHeld = pageClient.prettyHeld;
export const searchInWorker = pageClient.searchInWorker;
export const treeInWorker = pageClient.treeInWorker;
