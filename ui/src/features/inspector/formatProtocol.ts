// The messages between the page and the format worker, paired by `id`.
// Tree replies carry the shown rows packed (see `TreeRows`); their arrays
// are transferred, not copied, like the display rows (see `splitRows`) that
// come with a pretty text long enough to be shown a window at a time. A `text` longer than `PART_UNITS` travels in
// pieces: "part" messages with the same id carry its start, in order, and
// the message itself the rest, so that no single message copies megabytes
// on the page's main thread.
//
// The worker keeps the texts it was sent, by a key the page chose, until
// the page drops them: a request names its text by `key` and carries the
// text itself only when the worker does not hold it yet, so that searching
// a body again or toggling a tree node sends no megabytes. A pretty request
// also names the key (`keepAs`) under which the worker keeps its answer's
// text, which the page then searches by that key. The worker keeps the
// parsed JSON of the last text it laid out as a tree. A request whose key
// the worker does not hold is answered "missing", and the page sends it
// again with its text.
import type { TreeRows } from "./bodyClass";
import type { TextRows } from "./textRows";

/** The longest text one message carries. */
export const PART_UNITS = 1 << 18;

export interface TextPart {
  id: number;
  kind: "part";
  text: string;
}

/** The text a request works on: its key, and the text when the worker does not hold it. */
export interface TextRef {
  key: number;
  text?: string;
}

export type WorkerRequest =
  | ({ id: number; kind: "pretty"; keepAs: number } & TextRef)
  | ({ id: number; kind: "search"; query: string; isRegex: boolean } & TextRef)
  | ({ id: number; kind: "tree"; open: string[]; closed: string[]; depth: number } & TextRef)
  // No reply: the worker forgets the text of `key`, or every text.
  | { id: 0; kind: "drop"; key: number }
  | { id: 0; kind: "reset" };

/** The requests that work on a text (and get a reply). */
export type TextRequest = Exclude<WorkerRequest, { id: 0 }>;

export type WorkerReply =
  | { id: number; kind: "pretty"; text: string; truncated: boolean; rows?: TextRows }
  | { id: number; kind: "search"; matches: number[]; exhausted: boolean; error: string | null }
  | { id: number; kind: "tree"; rows: TreeRows | null; error: string | null }
  | { id: number; kind: "missing" };

/**
 * Pieces of texts arriving in parts, by message id: `take` keeps a part and
 * answers null, or answers the whole text of the message that ends it.
 */
export function partCollector() {
  const arriving = new Map<number, string[]>();
  return {
    take<M extends { id: number; kind: string; text?: string }>(message: M | TextPart): M | null {
      if (message.kind === "part") {
        const pieces = arriving.get(message.id) ?? [];
        pieces.push((message as TextPart).text);
        arriving.set(message.id, pieces);
        return null;
      }
      const pieces = arriving.get(message.id);
      arriving.delete(message.id);
      const whole = message as M;
      return pieces && typeof whole.text === "string" ? { ...whole, text: pieces.join("") + whole.text } : whole;
    },
    clear: () => arriving.clear(),
  };
}
