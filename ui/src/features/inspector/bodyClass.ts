// Classifies a body by its content type, decides where it is formatted and
// searched (in the page or in the format worker), searches text, and models
// the collapsible JSON tree. Pure; nothing here throws on ordinary input.

export type ContentClass = "json" | "url-encoded" | "html" | "image" | "text" | "unknown";

const subtypeClasses: Record<string, ContentClass> = {
  json: "json",
  "x-www-form-urlencoded": "url-encoded",
  html: "html",
  xhtml: "html",
  svg: "image",
  xml: "text",
  javascript: "text",
  ecmascript: "text",
  css: "text",
  plain: "text",
  markdown: "text",
  "event-stream": "text",
};

/** Content class of a content-type value (parameters and letter case ignored). */
export function contentClass(contentType: string | null | undefined): ContentClass {
  const media = (contentType ?? "").split(";")[0].trim().toLowerCase();
  if (media === "" || media === "*/*") return "unknown";
  const slash = media.indexOf("/");
  const type = slash < 0 ? media : media.slice(0, slash);
  const subtype = slash < 0 ? "" : media.slice(slash + 1);
  for (const piece of subtype.split("+")) {
    const found = Object.hasOwn(subtypeClasses, piece) ? subtypeClasses[piece] : undefined;
    if (found) return found;
  }
  if (type === "image") return "image";
  if (type === "text") return "text";
  return "unknown";
}

/** Texts of this many UTF-16 code units and more are formatted and searched in the worker. */
export const WORKER_THRESHOLD = 10 * 1024;
/** A search stops counting at this many matches. */
export const SEARCH_LIMIT = 10_000;
/** The worker's pretty output is cut after this many code units. */
export const PRETTY_OUTPUT_LIMIT = 5 * 1024 * 1024;
export const TRUNCATION_TAIL = "\n[-- Truncated to 5 MB --]";

export function formatPlacement(length: number): "sync" | "worker" {
  return length < WORKER_THRESHOLD ? "sync" : "worker";
}

export interface Match {
  index: number;
  length: number;
}

export type SearchResult =
  { ok: true; matches: Match[]; active: number; exhausted: boolean } | { ok: false; error: string };

export interface PrettyResult {
  text: string;
  truncated: boolean;
  /** The display rows of a long text, when the worker made them. */
  rows?: { starts: Uint32Array; ends: Uint32Array };
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** Searches text case-insensitively; a plain query matches literally. */
export function searchText(text: string, query: string, isRegex: boolean): SearchResult {
  if (query === "") return { ok: true, matches: [], active: 0, exhausted: false };
  let pattern: RegExp;
  try {
    pattern = new RegExp(isRegex ? query : query.replace(SPECIAL, "\\$&"), "gi");
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  const matches: Match[] = [];
  let found = 0;
  let exhausted = false;
  pattern.lastIndex = 0;
  for (;;) {
    const m = pattern.exec(text);
    if (!m) break;
    if (found === SEARCH_LIMIT) {
      exhausted = true;
      break;
    }
    found += 1;
    if (m[0].length === 0) {
      pattern.lastIndex = m.index + 1;
      if (pattern.lastIndex > text.length) break;
    } else {
      matches.push({ index: m.index, length: m[0].length });
    }
  }
  return { ok: true, matches, active: 0, exhausted };
}

/** The two-space pretty form of JSON that is not a string; any other text unchanged. */
export function prettyJson(text: string): string {
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "string") return text;
    return JSON.stringify(value, null, 2);
  } catch {
    return text;
  }
}

/** The worker's pretty answer: the pretty form, cut to the output limit. */
export function prettyCapped(text: string): PrettyResult {
  const pretty = prettyJson(text);
  if (pretty.length <= PRETTY_OUTPUT_LIMIT) return { text: pretty, truncated: false };
  return { text: pretty.slice(0, PRETTY_OUTPUT_LIMIT) + TRUNCATION_TAIL, truncated: true };
}

// ---- JSON tree model ------------------------------------------------------------

export interface JsonNode {
  key: string;
  path: string;
  value: unknown;
  kind: "object" | "array" | "value";
  depth: number;
}

export interface JsonTreeState {
  open: ReadonlySet<string>;
  closed: ReadonlySet<string>;
}

export const emptyTreeState: JsonTreeState = { open: new Set(), closed: new Set() };

function kindOf(value: unknown): JsonNode["kind"] {
  if (Array.isArray(value)) return "array";
  if (value !== null && typeof value === "object") return "object";
  return "value";
}

export function parseJsonTree(text: string): { root: JsonNode } | { root: null; error: string } {
  try {
    const value: unknown = JSON.parse(text);
    return { root: { key: "", path: "[]", value, kind: kindOf(value), depth: 0 } };
  } catch (error) {
    return { root: null, error: error instanceof Error ? error.message : String(error) };
  }
}

function childPath(path: string, position: number): string {
  return path === "[]" ? `[${position}]` : `${path.slice(0, -1)},${position}]`;
}

/** The children of a node; the parsed object's own key order is the order shown. */
export function jsonChildren(node: JsonNode): JsonNode[] {
  if (node.kind === "value") return [];
  // One pass, without pairs in between: large trees list millions of children.
  const depth = node.depth + 1;
  const child = (key: string, value: unknown, i: number): JsonNode => ({
    key,
    path: childPath(node.path, i),
    value,
    kind: kindOf(value),
    depth,
  });
  if (node.kind === "array") {
    const items = node.value as unknown[];
    const children = new Array<JsonNode>(items.length);
    for (let i = 0; i < items.length; i++) children[i] = child(String(i), items[i], i);
    return children;
  }
  const record = node.value as Record<string, unknown>;
  return Object.keys(record).map((key, i) => child(key, record[key], i));
}

export function isJsonNodeOpen(node: JsonNode, state: JsonTreeState, defaultDepth: number): boolean {
  if (state.closed.has(node.path)) return false;
  if (state.open.has(node.path)) return true;
  return node.kind !== "value" && node.depth < defaultDepth;
}

export function toggleJsonNode(node: JsonNode, state: JsonTreeState, defaultDepth: number): JsonTreeState {
  const open = new Set(state.open);
  const closed = new Set(state.closed);
  if (isJsonNodeOpen(node, state, defaultDepth)) {
    open.delete(node.path);
    closed.add(node.path);
  } else {
    closed.delete(node.path);
    open.add(node.path);
  }
  return { open, closed };
}

export function jsonScalarText(value: unknown): string {
  if (value === null) return "null";
  if (typeof value === "string") return `"${value}"`;
  return String(value);
}

export function jsonContainerSummary(node: JsonNode): string | null {
  if (node.kind === "array") {
    const n = (node.value as unknown[]).length;
    return n > 0 ? `[${n}]` : null;
  }
  if (node.kind === "object") {
    const n = Object.keys(node.value as object).length;
    return n > 0 ? `{${n}}` : null;
  }
  return null;
}

// ---- Flattened tree rows (large bodies, built in the format worker) -------------

/** Row flags: the node's kind, and whether a container is open. */
export const ROW_OBJECT = 1;
export const ROW_ARRAY = 2;
export const ROW_OPEN = 4;

/**
 * The rows a tree shows, in order, packed for the trip from the worker: row i
 * has `depths[i]` and `flags[i]`, and its path, key and label (a container's
 * size or a scalar's text) are the three pieces of `pieces` that end at
 * `bounds[3i]`, `bounds[3i + 1]` and `bounds[3i + 2]`.
 */
export interface TreeRows {
  depths: Uint32Array;
  flags: Uint8Array;
  bounds: Uint32Array;
  /** The UTF-16 code units of the pieces, one after another. */
  pieces: Uint16Array;
}

export interface TreeRow {
  path: string;
  key: string;
  label: string;
  depth: number;
  kind: JsonNode["kind"];
  open: boolean;
}

/** The shown rows of a parsed tree under `state`, as the nested view lists them. */
export function flattenJsonTree(root: JsonNode, state: JsonTreeState, defaultDepth: number): TreeRows {
  const depths: number[] = [];
  const flags: number[] = [];
  const bounds: number[] = [];
  // The pieces' code units, written as they come (no joined string).
  let units = new Uint16Array(1 << 16);
  let length = 0;
  const piece = (text: string) => {
    if (length + text.length > units.length) {
      const grown = new Uint16Array(Math.max(units.length * 2, length + text.length));
      grown.set(units.subarray(0, length));
      units = grown;
    }
    for (let i = 0; i < text.length; i++) units[length + i] = text.charCodeAt(i);
    length += text.length;
    bounds.push(length);
  };
  const top = jsonChildren(root);
  const stack: JsonNode[] = (top.length > 0 ? top : [root]).reverse();
  while (stack.length > 0) {
    const node = stack.pop()!;
    const open = node.kind !== "value" && isJsonNodeOpen(node, state, defaultDepth);
    depths.push(node.depth);
    flags.push((node.kind === "object" ? ROW_OBJECT : node.kind === "array" ? ROW_ARRAY : 0) | (open ? ROW_OPEN : 0));
    piece(node.path);
    piece(node.key);
    piece(node.kind === "value" ? jsonScalarText(node.value) : (jsonContainerSummary(node) ?? ""));
    if (open) {
      const children = jsonChildren(node);
      for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
    }
  }
  return {
    depths: Uint32Array.from(depths),
    flags: Uint8Array.from(flags),
    bounds: Uint32Array.from(bounds),
    pieces: units.slice(0, length),
  };
}

const utf16 = new TextDecoder("utf-16le");

/** Row `i` of packed rows. */
export function treeRowAt(rows: TreeRows, i: number): TreeRow {
  const start = i === 0 ? 0 : rows.bounds[3 * i - 1];
  const [pathEnd, keyEnd, labelEnd] = [rows.bounds[3 * i], rows.bounds[3 * i + 1], rows.bounds[3 * i + 2]];
  const flags = rows.flags[i];
  const piece = (from: number, to: number) => utf16.decode(rows.pieces.subarray(from, to));
  return {
    path: piece(start, pathEnd),
    key: piece(pathEnd, keyEnd),
    label: piece(keyEnd, labelEnd),
    depth: rows.depths[i],
    kind: flags & ROW_OBJECT ? "object" : flags & ROW_ARRAY ? "array" : "value",
    open: (flags & ROW_OPEN) !== 0,
  };
}
