// The page's side of the format worker: one worker per page, started on the
// first request; each request is numbered and completed by its own reply. A
// worker error completes every pending request with an empty answer.
import type { Match, PrettyResult, SearchResult } from "./bodyClass";
import type { WorkerReply, WorkerRequest } from "./formatProtocol";

type Pending =
  { kind: "pretty"; done: (result: PrettyResult) => void } | { kind: "search"; done: (result: SearchResult) => void };

export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

const startWorker = (): WorkerLike =>
  new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module", name: "formatWorker" }) as WorkerLike;

/** A client over a worker made by `start` on first use. */
export function createFormatClient(start: () => WorkerLike = startWorker) {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  const pending = new Map<number, Pending>();

  function settleEmpty(entry: Pending) {
    if (entry.kind === "pretty") entry.done({ text: "", truncated: false });
    else entry.done({ ok: true, matches: [], active: 0, exhausted: false });
  }

  function onReply(reply: WorkerReply) {
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (entry.kind === "pretty" && reply.kind === "pretty") {
      entry.done({ text: reply.text, truncated: reply.truncated });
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
        all.forEach(settleEmpty);
      };
    }
    pending.set(request.id, entry);
    worker.postMessage(request);
  }

  return {
    prettyInWorker: (text: string) =>
      new Promise<PrettyResult>((done) => send({ id: nextId++, kind: "pretty", text }, { kind: "pretty", done })),
    searchInWorker: (text: string, query: string, isRegex: boolean) =>
      new Promise<SearchResult>((done) =>
        send({ id: nextId++, kind: "search", text, query, isRegex }, { kind: "search", done }),
      ),
  };
}

const pageClient = createFormatClient();
export const prettyInWorker = pageClient.prettyInWorker;
export const searchInWorker = pageClient.searchInWorker;
