// What the page and the comparison worker send each other. The bodies
// reach the worker in pieces of BODY_PIECE_CHARS, which the page posts one
// per task so that no single task copies megabytes; the flows' other
// compared fields come last and start the comparison. The worker answers
// with the sections, their values already cut to what the drawer shows.
//
//   messagesTo(a, b)     the messages that send two flows, in order
//   FlowsFromMessages    the worker's end: the two flows once all arrived
import type { Flow } from "../../lib";
import type { ComparedFlow, DiffSection } from "./compareFlows";

export const BODY_PIECE_CHARS = 256 * 1024;

type Side = "a" | "b";
type BodyField = "requestBody" | "responseBody";

const BODY_SLOTS: readonly (readonly [Side, BodyField])[] = [
  ["a", "requestBody"],
  ["b", "requestBody"],
  ["a", "responseBody"],
  ["b", "responseBody"],
];

export type FlowHead = Omit<ComparedFlow, BodyField>;

export type ToWorker = { slot: number; piece: string } | { a: FlowHead; b: FlowHead };

export interface FromWorker {
  sections: DiffSection[];
}

function flowHead(flow: Flow): FlowHead {
  const { method, scheme, host, port, path, status, durationMs, responseSize } = flow;
  const { requestHeaders, responseHeaders } = flow;
  return { method, scheme, host, port, path, status, durationMs, responseSize, requestHeaders, responseHeaders };
}

/** The pieces of every body (slices share the body's text), then the heads. */
export function messagesTo(a: Flow, b: Flow, pieceChars = BODY_PIECE_CHARS): ToWorker[] {
  const flows = { a, b };
  const messages: ToWorker[] = [];
  BODY_SLOTS.forEach(([side, field], slot) => {
    const body = flows[side][field] ?? "";
    for (let at = 0; at < body.length; at += pieceChars)
      messages.push({ slot, piece: body.slice(at, at + pieceChars) });
  });
  messages.push({ a: flowHead(a), b: flowHead(b) });
  return messages;
}

export class FlowsFromMessages {
  private readonly pieces: string[][] = BODY_SLOTS.map(() => []);

  /** Takes the next message; the two flows when it was the last. */
  take(message: ToWorker): { a: ComparedFlow; b: ComparedFlow } | null {
    if ("piece" in message) {
      this.pieces[message.slot]?.push(message.piece);
      return null;
    }
    return { a: this.withBodies(message.a, "a"), b: this.withBodies(message.b, "b") };
  }

  private withBodies(head: FlowHead, side: Side): ComparedFlow {
    const body = (field: BodyField) =>
      this.pieces[BODY_SLOTS.findIndex(([s, f]) => s === side && f === field)].join("");
    return { ...head, requestBody: body("requestBody"), responseBody: body("responseBody") };
  }
}
