// The page's side of the format worker: one worker per page, started on the
// first request; each request is numbered and completed by its own reply. A
// worker error completes every pending request with an empty answer.
import type { JsonTreeState, Match, PrettyResult, SearchResult, TreeRows } from "./bodyClass";
import { PART_UNITS, partCollector, type TextPart, type WorkerReply, type WorkerRequest } from "./formatProtocol";

/** The worker's tree answer: the shown rows, or the parser's message. */
export type TreeResult = { rows: TreeRows; error: null } | { rows: null; error: string };

type Pending =
  | { kind: "pretty"; done: (result: PrettyResult) => void }
  | { kind: "search"; done: (result: SearchResult) => void }
  | { kind: "tree"; done: (result: TreeResult) => void };

export interface WorkerLike {
  postMessage(message: WorkerRequest | TextPart): void;
  onmessage: ((event: MessageEvent<WorkerReply | TextPart>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

const startWorker = (): WorkerLike =>
  new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module", name: "formatWorker" }) as WorkerLike;

/** A client over a worker made by `start` on first use. */
export function createFormatClient(start: () => WorkerLike = startWorker) {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  // The pieces of reply texts still arriving, by request id.
  const parts = partCollector();

  function settleEmpty(entry: Pending) {
    if (entry.kind === "pretty") entry.done({ text: "", truncated: false });
    else if (entry.kind === "tree") entry.done({ rows: null, error: "" });
    else entry.done({ ok: true, matches: [], active: 0, exhausted: false });
  }

  function onReply(message: WorkerReply | TextPart) {
    const reply = parts.take<WorkerReply>(message);
    if (!reply) return;
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (entry.kind === "pretty" && reply.kind === "pretty") {
      const text = reply.text;
      entry.done(
        reply.rows ? { text, truncated: reply.truncated, rows: reply.rows } : { text, truncated: reply.truncated },
      );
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

  function send(request: WorkerRequest, entry: Pending) {
    if (!worker) {
      worker = start();
      worker.onmessage = (event) => onReply(event.data);
      worker.onerror = () => {
        const all = [...pending.values()];
        pending.clear();
        parts.clear();
        all.forEach(settleEmpty);
      };
    }
    pending.set(request.id, entry);
    void post(worker, request);
  }

  // A long text goes in pieces, each posted in its own task, so that the
  // copying is spread over many short tasks.
  async function post(target: WorkerLike, request: WorkerRequest) {
    const text = request.text;
    let at = 0;
    for (; text.length - at > PART_UNITS; at += PART_UNITS) {
      target.postMessage({ id: request.id, kind: "part", text: text.slice(at, at + PART_UNITS) });
      await new Promise((next) => setTimeout(next, 0));
      if (!pending.has(request.id)) return;
    }
    target.postMessage(at === 0 ? request : { ...request, text: text.slice(at) });
  }

  return {
    prettyInWorker: (text: string) =>
      new Promise<PrettyResult>((done) => send({ id: nextId++, kind: "pretty", text }, { kind: "pretty", done })),
    searchInWorker: (text: string, query: string, isRegex: boolean) =>
      new Promise<SearchResult>((done) =>
        send({ id: nextId++, kind: "search", text, query, isRegex }, { kind: "search", done }),
      ),
    treeInWorker: (text: string, state: JsonTreeState, depth: number) =>
      new Promise<TreeResult>((done) =>
        send(
          { id: nextId++, kind: "tree", text, open: [...state.open], closed: [...state.closed], depth },
          { kind: "tree", done },
        ),
      ),
  };
}

const pageClient = createFormatClient();
export const prettyInWorker = pageClient.prettyInWorker;
export const searchInWorker = pageClient.searchInWorker;
export const treeInWorker = pageClient.treeInWorker;
