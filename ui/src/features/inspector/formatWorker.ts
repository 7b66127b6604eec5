// The format worker: pretty-prints, searches and lays out the tree rows of
// large bodies off the page's main thread (see formatService), and answers
// each request in turn.
import { splitRows, VIRTUAL_TEXT_THRESHOLD } from "./textRows";
import { PART_UNITS, partCollector, type TextPart, type WorkerReply, type WorkerRequest } from "./formatProtocol";
import { createFormatService } from "./formatService";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WorkerRequest | TextPart>) => void) | null;
  postMessage: (reply: WorkerReply | TextPart, transfer?: Transferable[]) => void;
};

// The pieces of texts still arriving, by request id.
const parts = partCollector();
const service = createFormatService();

scope.onmessage = (event) => {
  const request = parts.take<WorkerRequest>(event.data);
  if (!request) return;
  // A reset also forgets texts whose pieces never all came.
  if (request.kind === "reset") parts.clear();
  const reply = service.answer(request);
  if (!reply) return;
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
