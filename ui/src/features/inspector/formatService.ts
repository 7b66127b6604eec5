// What the format worker does with each request, apart from the messaging:
// pretty-prints, searches and lays out the tree rows of the texts it holds
// (see formatProtocol for which texts it keeps and for how long).
import { flattenJsonTree, parseJsonTree, prettyCapped, searchText } from "./bodyClass";
import type { WorkerReply, WorkerRequest } from "./formatProtocol";

export function createFormatService() {
  const texts = new Map<number, string>();
  // The parse of the text last laid out as a tree, by its key.
  let tree: { key: number; parsed: ReturnType<typeof parseJsonTree> } | null = null;

  function answer(request: WorkerRequest): WorkerReply | null {
    if (request.kind === "drop" || request.kind === "reset") {
      if (request.kind === "reset") texts.clear();
      else texts.delete(request.key);
      if (tree && !texts.has(tree.key)) tree = null;
      return null;
    }
    if (request.text !== undefined) texts.set(request.key, request.text);
    const text = texts.get(request.key);
    if (text === undefined) return { id: request.id, kind: "missing" };
    if (request.kind === "pretty") {
      const result = prettyCapped(text);
      texts.set(request.keepAs, result.text);
      return { id: request.id, kind: "pretty", ...result };
    }
    if (request.kind === "tree") {
      if (tree?.key !== request.key) tree = { key: request.key, parsed: parseJsonTree(text) };
      const parsed = tree.parsed;
      if (!parsed.root) return { id: request.id, kind: "tree", rows: null, error: parsed.error };
      const state = { open: new Set(request.open), closed: new Set(request.closed) };
      return { id: request.id, kind: "tree", rows: flattenJsonTree(parsed.root, state, request.depth), error: null };
    }
    const result = searchText(text, request.query, request.isRegex);
    if (!result.ok) return { id: request.id, kind: "search", matches: [], exhausted: false, error: result.error };
    const flat: number[] = [];
    for (const m of result.matches) flat.push(m.index, m.length);
    return { id: request.id, kind: "search", matches: flat, exhausted: result.exhausted, error: null };
  }

  return { answer, heldKeys: () => [...texts.keys()] };
}
