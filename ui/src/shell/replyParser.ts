// Parses the large replies the shell sends as binary pieces in a worker of
// the page's own: the pieces are handed over, not copied, and only the
// parsed frame comes back. Each piece is one binary message: a byte saying
// whether more pieces follow (1) or not (0), then the next part of the
// reply's UTF-8 JSON text. Where no worker can be made (tests, a page
// without workers) the pieces are parsed in place.

/**
 * Parses the JSON text of one reply's pieces, each with its leading byte;
 * rejects when it does not parse. `prepare`, when there is one, gets ready
 * for a reply whose first pieces are arriving (it starts the worker).
 */
export type FrameParser = ((pieces: ArrayBuffer[]) => Promise<unknown>) & { prepare?: () => void };

export interface ReplyToParse {
  id: number;
  pieces: ArrayBuffer[];
}

export type ReplyParsed = { id: number; ok: true; frame: unknown } | { id: number; ok: false; error: string };

interface WorkerLike {
  postMessage(message: ReplyToParse, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ReplyParsed>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

/** Whether more pieces of the same reply follow this one. */
export function morePiecesFollow(piece: ArrayBuffer): boolean {
  return piece.byteLength > 0 && new Uint8Array(piece, 0, 1)[0] === 1;
}

/** The pieces' text joined (each leading byte left out) and parsed; throws when it does not parse. */
export function parseJoined(pieces: readonly ArrayBuffer[]): unknown {
  let length = 0;
  for (const piece of pieces) length += Math.max(0, piece.byteLength - 1);
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    if (piece.byteLength < 2) continue;
    bytes.set(new Uint8Array(piece, 1), at);
    at += piece.byteLength - 1;
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

/** Parses in place, on the calling thread. */
export const parseHere: FrameParser = (pieces) => {
  try {
    return Promise.resolve(parseJoined(pieces));
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
};

const startWorker = (): WorkerLike =>
  new Worker(new URL("./replyWorker.ts", import.meta.url), { type: "module", name: "replyWorker" }) as WorkerLike;

/**
 * A parser over one worker made by `start` on first use (or on `prepare`). A
 * worker that fails rejects every reply it holds; the next reply starts a
 * new one.
 */
export function workerParser(start: () => WorkerLike = startWorker): FrameParser {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  const pending = new Map<number, { resolve: (frame: unknown) => void; reject: (error: Error) => void }>();
  const ensure = (): WorkerLike | null => {
    if (worker || typeof Worker === "undefined") return worker;
    const made = start();
    made.onmessage = (event) => {
      const entry = pending.get(event.data.id);
      if (!entry) return;
      pending.delete(event.data.id);
      if (event.data.ok) entry.resolve(event.data.frame);
      else entry.reject(new Error(event.data.error));
    };
    made.onerror = () => {
      if (worker === made) worker = null;
      const all = [...pending.values()];
      pending.clear();
      for (const entry of all) entry.reject(new Error("The reply worker failed"));
    };
    worker = made;
    return worker;
  };
  const parse: FrameParser = (pieces) => {
    const target = ensure();
    if (!target) return parseHere(pieces);
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      target.postMessage({ id, pieces }, pieces);
    });
  };
  parse.prepare = () => void ensure();
  return parse;
}
