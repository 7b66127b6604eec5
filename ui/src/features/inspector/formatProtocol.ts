// The messages between the page and the format worker, paired by `id`.
// Tree replies carry the shown rows packed (see `TreeRows`); their arrays
// are transferred, not copied, like the display rows (see `splitRows`) that
// come with a pretty text long enough to be shown a window at a time. A `text` longer than `PART_UNITS` travels in
// pieces: "part" messages with the same id carry its start, in order, and
// the message itself the rest, so that no single message copies megabytes
// on the page's main thread.
import type { TreeRows } from "./bodyClass";
import type { TextRows } from "./textRows";

/** The longest text one message carries. */
export const PART_UNITS = 1 << 18;

export interface TextPart {
  id: number;
  kind: "part";
  text: string;
}

export type WorkerRequest =
  | { id: number; kind: "pretty"; text: string }
  | { id: number; kind: "search"; text: string; query: string; isRegex: boolean }
  | { id: number; kind: "tree"; text: string; open: string[]; closed: string[]; depth: number };

export type WorkerReply =
  | { id: number; kind: "pretty"; text: string; truncated: boolean; rows?: TextRows }
  | { id: number; kind: "search"; matches: number[]; exhausted: boolean; error: string | null }
  | { id: number; kind: "tree"; rows: TreeRows | null; error: string | null };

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
