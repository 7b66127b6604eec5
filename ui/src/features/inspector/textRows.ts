// Display rows of a large text, so the viewer renders only the rows in view:
// each line of the text is one row, and a line longer than the row width is
// cut into rows of that many code units. Also the search marks that fall in
// one row. Pure.

/** Texts of this many code units and more are shown a window of rows at a time. */
export const VIRTUAL_TEXT_THRESHOLD = 256 * 1024;
/** Hex dumps of this many bytes and more are shown a window of rows at a time. */
export const VIRTUAL_HEX_BYTES = 64 * 1024;
/** A display row holds at most this many code units. */
export const ROW_COLUMNS = 1000;

export interface TextRows {
  /** Offset in the text where each row starts. */
  starts: Uint32Array;
  /** Offset where each row ends (its line feed, if any, excluded). */
  ends: Uint32Array;
}

export function splitRows(text: string, columns = ROW_COLUMNS): TextRows {
  let starts = new Uint32Array(1024);
  let ends = new Uint32Array(1024);
  let count = 0;
  const push = (start: number, end: number) => {
    if (count === starts.length) {
      const grownStarts = new Uint32Array(count * 2);
      grownStarts.set(starts);
      starts = grownStarts;
      const grownEnds = new Uint32Array(count * 2);
      grownEnds.set(ends);
      ends = grownEnds;
    }
    starts[count] = start;
    ends[count] = end;
    count += 1;
  };
  let at = 0;
  for (;;) {
    const feed = text.indexOf("\n", at);
    const end = feed < 0 ? text.length : feed;
    do {
      const cut = Math.min(end, at + columns);
      push(at, cut);
      at = cut;
    } while (at < end);
    if (feed < 0) break;
    at = feed + 1;
  }
  return { starts: starts.subarray(0, count), ends: ends.subarray(0, count) };
}

/** The row that holds `offset` (the last row whose start is at or before it). */
export function rowAt(rows: TextRows, offset: number): number {
  let lo = 0;
  let hi = rows.starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows.starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface Segment {
  text: string;
  /** The number of the match this piece belongs to, or -1 for plain text. */
  match: number;
}

/**
 * The text from `start` to `end` split around the first `marked` matches
 * (sorted, not overlapping), a match cut at the row's edges.
 */
export function rowSegments(
  text: string,
  start: number,
  end: number,
  matches: readonly { index: number; length: number }[],
  marked: number,
): Segment[] {
  const count = Math.min(marked, matches.length);
  // The first match that ends after the row starts.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matches[mid].index + matches[mid].length <= start) lo = mid + 1;
    else hi = mid;
  }
  const out: Segment[] = [];
  let at = start;
  for (let i = lo; i < count && matches[i].index < end; i++) {
    const from = Math.max(matches[i].index, at);
    const to = Math.min(matches[i].index + matches[i].length, end);
    if (to <= from) continue;
    if (from > at) out.push({ text: text.slice(at, from), match: -1 });
    out.push({ text: text.slice(from, to), match: i });
    at = to;
  }
  if (at < end || out.length === 0) out.push({ text: text.slice(at, end), match: -1 });
  return out;
}
