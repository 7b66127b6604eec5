// A long list of rows of differing heights, drawn in blocks of BLOCK_ROWS:
// only the blocks near the view of the nearest scrolling ancestor hold
// their rows; the others are empty boxes of the height they had when drawn
// (or of the rows' average height until then). The first FIRST_BLOCKS
// blocks are drawn at once, and a list of no more is never observed.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export const BLOCK_ROWS = 20;
const FIRST_BLOCKS = 1;
/** How far past the view blocks are drawn. */
const NEAR_MARGIN = "800px 0px";
const ROW_HEIGHT_GUESS = 20;

export interface RowBlocksProps<T> {
  rows: readonly T[];
  row: (item: T, index: number) => ReactNode;
  className: string;
}

function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let at = el.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

const firstBlocks = (count: number) => new Set(Array.from({ length: Math.min(count, FIRST_BLOCKS) }, (_, i) => i));

export function RowBlocks<T>({ rows, row, className }: RowBlocksProps<T>) {
  const count = Math.ceil(rows.length / BLOCK_ROWS);
  const observed = count > FIRST_BLOCKS && typeof IntersectionObserver !== "undefined";
  // The blocks drawn, and the heights blocks had when last drawn (filled
  // in after layout); new rows start again from the first blocks.
  const [state, setState] = useState(() => ({ rows, blocks: firstBlocks(count), heights: new Map<number, number>() }));
  const current =
    state.rows === rows ? state : { rows, blocks: firstBlocks(count), heights: new Map<number, number>() };
  if (current !== state) setState(current);
  const { blocks, heights } = current;
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !observed) return;
    for (const i of blocks) {
      const child = el.children[i] as HTMLElement | undefined;
      if (child) heights.set(i, child.offsetHeight);
    }
  });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !observed) return;
    const io = new IntersectionObserver(
      (entries) =>
        setState((shown) => {
          if (shown.rows !== rows) return shown;
          const next = new Set(shown.blocks);
          for (const entry of entries) {
            const i = Number((entry.target as HTMLElement).dataset.block);
            if (entry.isIntersecting) next.add(i);
            else next.delete(i);
          }
          return { ...shown, blocks: next };
        }),
      { root: scrollingAncestor(el), rootMargin: NEAR_MARGIN },
    );
    for (const child of Array.from(el.children)) io.observe(child);
    return () => io.disconnect();
  }, [rows, observed]);

  let measuredRows = 0;
  let measuredHeight = 0;
  for (const [i, height] of heights) {
    measuredRows += Math.min(BLOCK_ROWS, rows.length - i * BLOCK_ROWS);
    measuredHeight += height;
  }
  const rowHeight = measuredRows ? measuredHeight / measuredRows : ROW_HEIGHT_GUESS;

  const out: ReactNode[] = [];
  for (let i = 0; i < count; i++) {
    const from = i * BLOCK_ROWS;
    const to = Math.min(rows.length, from + BLOCK_ROWS);
    if (!observed || blocks.has(i)) {
      const drawn: ReactNode[] = [];
      for (let at = from; at < to; at++) drawn.push(row(rows[at], at));
      out.push(
        <div key={i} className="row-block" data-block={i}>
          {drawn}
        </div>,
      );
    } else {
      const height = heights.get(i) ?? (to - from) * rowHeight;
      out.push(<div key={i} className="row-block" data-block={i} style={{ height: `${height}px` }} />);
    }
  }
  return (
    <div ref={box} className={className} data-rows={rows.length}>
      {out}
    </div>
  );
}
