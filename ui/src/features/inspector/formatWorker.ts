// The format worker: pretty-prints, searches and lays out the tree rows of
// large bodies off the page's main thread. It keeps nothing between messages
// and answers each in turn.
import { flattenJsonTree, parseJsonTree, prettyCapped, searchText } from "./bodyClass";
import { splitRows, VIRTUAL_TEXT_THRESHOLD } from "./textRows";
import { PART_UNITS, partCollector, type TextPart, type WorkerReply, type WorkerRequest } from "./formatProtocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WorkerRequest | TextPart>) => void) | null;
  postMessage: (reply: WorkerReply | TextPart, transfer?: Transferable[]) => void;
};

// The pieces of texts still arriving, by request id.
const parts = partCollector();

scope.onmessage = (event) => {
  const request = parts.take<WorkerRequest>(event.data);
  if (!request) return;
  const reply = answer(request);
  if (reply.kind === "pretty") {
    let at = 0;
    for (; reply.text.length - at > PART_UNITS; at += PART_UNITS)
      scope.postMessage({ id: reply.id, kind: "part", text: reply.text.slice(at, at + PART_UNITS) });
    const rows = reply.text.length >= VIRTUAL_TEXT_THRESHOLD ? splitRows(reply.text) : undefined;
    const buffers = rows ? [rows.starts.buffer, rows.ends.buffer] : [];
    scope.postMessage({ ...reply, text: reply.text.slice(at), rows }, buffers);
  } else if (reply.kind === "tree" && reply.rows) {
    const { depths, flags, bounds, pieces: units } = reply.rows;
    scope.postMessage(reply, [depths.buffer, flags.buffer, bounds.buffer, units.buffer]);
  } else {
    scope.postMessage(reply);
  }
};

function answer(request: WorkerRequest): WorkerReply {
  if (request.kind === "pretty") return { id: request.id, kind: "pretty", ...prettyCapped(request.text) };
  if (request.kind === "tree") {
    const parsed = parseJsonTree(request.text);
    if (!parsed.root) return { id: request.id, kind: "tree", rows: null, error: parsed.error };
    const state = { open: new Set(request.open), closed: new Set(request.closed) };
    return { id: request.id, kind: "tree", rows: flattenJsonTree(parsed.root, state, request.depth), error: null };
  }
  const result = searchText(request.text, request.query, request.isRegex);
  if (!result.ok) return { id: request.id, kind: "search", matches: [], exhausted: false, error: result.error };
  const flat: number[] = [];
  for (const m of result.matches) flat.push(m.index, m.length);
  return { id: request.id, kind: "search", matches: flat, exhausted: result.exhausted, error: null };
}
