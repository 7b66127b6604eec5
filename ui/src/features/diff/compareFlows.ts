// Side-by-side comparison of two flows: request line, status, headers
// (matched by name regardless of case) and bodies (line by line, longest
// common subsequence, up to 2,000 lines a side).
//
//   compareFlows(a, b)        six sections of rows; pure
//   compareSections(a, b)     the same sections from only the compared fields
//   countChanges(comparison)  rows added, removed and changed over all sections
//   diffHeaders(a, b)         rows by header name
//   diffBodyLines(a, b)       rows by body line
import { flowUrl } from "../../lib/request/url";
import type { Flow, HeaderPair } from "../../lib";
import { shownValue } from "./shownValue";

export type DiffRow =
  // `placeholder`: the value is the drawer's own text, not captured data.
  | { status: "same"; label: string; value: string; placeholder?: true }
  | { status: "changed"; label: string; a: string; b: string }
  | { status: "added"; label: string; b: string }
  | { status: "removed"; label: string; a: string };

export interface DiffSection {
  title: string;
  rows: DiffRow[];
  note?: string;
}

/** What the comparison reads of a flow. */
export type ComparedFlow = Pick<
  Flow,
  | "method"
  | "scheme"
  | "host"
  | "port"
  | "path"
  | "status"
  | "durationMs"
  | "responseSize"
  | "requestHeaders"
  | "responseHeaders"
  | "requestBody"
  | "responseBody"
>;

export interface FlowComparison {
  a: Flow;
  b: Flow;
  sections: DiffSection[];
}

export interface ChangeCounts {
  added: number;
  removed: number;
  changed: number;
}

export const BODY_LINE_LIMIT = 2000;

const single = (label: string, a: string, b: string): DiffRow =>
  a === b ? { status: "same", label, value: a } : { status: "changed", label, a, b };

const dash = "—";
const sizeText = (size: number) => (size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`);

interface Grouped {
  order: string[];
  values: Map<string, string>;
  written: Map<string, string>;
}

function group(headers: readonly HeaderPair[]): Grouped {
  const order: string[] = [];
  const values = new Map<string, string>();
  const written = new Map<string, string>();
  for (const [name, value] of headers) {
    const key = name.toLowerCase();
    const before = values.get(key);
    if (before === undefined) {
      order.push(key);
      written.set(key, name);
      values.set(key, value);
    } else {
      values.set(key, `${before}, ${value}`);
    }
  }
  return { order, values, written };
}

export function diffHeaders(a: readonly HeaderPair[], b: readonly HeaderPair[]): DiffRow[] {
  const left = group(a ?? []);
  const right = group(b ?? []);
  const names = [...left.order, ...right.order.filter((key) => !left.values.has(key))];
  return names.map((key): DiffRow => {
    const label = left.written.get(key) ?? right.written.get(key) ?? key;
    const va = left.values.get(key);
    const vb = right.values.get(key);
    if (va === undefined) return { status: "added", label, b: vb ?? "" };
    if (vb === undefined) return { status: "removed", label, a: va };
    return single(label, va, vb);
  });
}

const linesOf = (body: string | null | undefined) => (body ? body.split("\n") : []);

export function diffBodyLines(a: string | null | undefined, b: string | null | undefined): DiffRow[] {
  const left = linesOf(a);
  const right = linesOf(b);
  if (left.length === 0 && right.length === 0)
    return [{ status: "same", label: "", value: "No body content", placeholder: true }];
  if (left.length > BODY_LINE_LIMIT || right.length > BODY_LINE_LIMIT) {
    const text = (lines: string[]) =>
      `${lines.length} lines${lines.length > BODY_LINE_LIMIT ? " (too large to diff)" : ""}`;
    return [{ status: "changed", label: "body", a: text(left), b: text(right) }];
  }
  const m = left.length;
  const n = right.length;
  const width = n + 1;
  const table = new Uint32Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i--) {
    for (let j = n - 1; j >= 0; j--) {
      table[i * width + j] =
        left[i] === right[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const rows: DiffRow[] = [];
  let i = 0;
  let j = 0;
  while (i < m && j < n) {
    if (left[i] === right[j]) {
      rows.push({ status: "same", label: "", value: left[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      rows.push({ status: "removed", label: "", a: left[i++] });
    } else {
      rows.push({ status: "added", label: "", b: right[j++] });
    }
  }
  while (i < m) rows.push({ status: "removed", label: "", a: left[i++] });
  while (j < n) rows.push({ status: "added", label: "", b: right[j++] });
  return rows;
}

const present = (value: number | null | undefined, suffix = "") =>
  value === null || value === undefined ? dash : `${value}${suffix}`;

// Values are cut to what the drawer shows once the rows are decided, so a
// 1 MiB line is neither handed back from a worker nor laid out.
function shownRow(row: DiffRow): DiffRow {
  switch (row.status) {
    case "same":
      return { ...row, value: shownValue(row.value) };
    case "changed":
      return { ...row, a: shownValue(row.a), b: shownValue(row.b) };
    case "added":
      return { ...row, b: shownValue(row.b) };
    case "removed":
      return { ...row, a: shownValue(row.a) };
  }
}

export function compareSections(a: ComparedFlow, b: ComparedFlow): DiffSection[] {
  const requestHeaders = diffHeaders(a.requestHeaders, b.requestHeaders);
  const responseHeaders = diffHeaders(a.responseHeaders, b.responseHeaders);
  const bothEmpty = (key: "requestHeaders" | "responseHeaders") =>
    (a[key] ?? []).length === 0 && (b[key] ?? []).length === 0;
  const sections: DiffSection[] = [
    { title: "Request", rows: [single("Method", a.method, b.method), single("URL", flowUrl(a), flowUrl(b))] },
    {
      title: "Status",
      rows: [
        single("Status", present(a.status), present(b.status)),
        single("Duration", present(a.durationMs, " ms"), present(b.durationMs, " ms")),
        single("Size", sizeText(a.responseSize), sizeText(b.responseSize)),
      ],
    },
    {
      title: "Request headers",
      rows: requestHeaders,
      ...(bothEmpty("requestHeaders") ? { note: "No request headers on either side" } : {}),
    },
    {
      title: "Response headers",
      rows: responseHeaders,
      ...(bothEmpty("responseHeaders") ? { note: "No response headers on either side" } : {}),
    },
    { title: "Request body", rows: diffBodyLines(a.requestBody, b.requestBody) },
    { title: "Response body", rows: diffBodyLines(a.responseBody, b.responseBody) },
  ];
  return sections.map((section) => ({ ...section, rows: section.rows.map(shownRow) }));
}

export function compareFlows(a: Flow, b: Flow): FlowComparison {
  return { a, b, sections: compareSections(a, b) };
}

export function countChanges(comparison: FlowComparison | null | undefined): ChangeCounts {
  const counts: ChangeCounts = { added: 0, removed: 0, changed: 0 };
  for (const section of comparison?.sections ?? []) {
    for (const row of section.rows) if (row.status !== "same") counts[row.status]++;
  }
  return counts;
}
