// The format worker: pretty-prints and searches large bodies off the page's
// main thread. It keeps nothing between messages and answers each in turn.
import { prettyCapped, searchText } from "./bodyClass";
import type { WorkerReply, WorkerRequest } from "./formatProtocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage: (reply: WorkerReply) => void;
};

scope.onmessage = (event) => scope.postMessage(answer(event.data));

function answer(request: WorkerRequest): WorkerReply {
  if (request.kind === "pretty") return { id: request.id, kind: "pretty", ...prettyCapped(request.text) };
  const result = searchText(request.text, request.query, request.isRegex);
  if (!result.ok) return { id: request.id, kind: "search", matches: [], exhausted: false, error: result.error };
  const flat: number[] = [];
  for (const m of result.matches) flat.push(m.index, m.length);
  return { id: request.id, kind: "search", matches: flat, exhausted: result.exhausted, error: null };
}
