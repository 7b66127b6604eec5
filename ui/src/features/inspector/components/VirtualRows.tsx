// A scrolling block that renders only the rows in view (and a few around
// them), for texts and trees too large to lay out whole. Rows have one
// height, measured from the first rendered row. Past the height a browser
// can scroll, the scroll position maps proportionally onto the rows.
import { useLayoutEffect, useRef, useState, type ReactNode, type UIEvent } from "react";

/** Rows drawn above and below the visible ones. */
const OVERSCAN = 20;
/** The tallest spacer used; longer lists scroll proportionally. */
const MAX_SPACER = 8_000_000;

export interface VirtualRowsProps {
  count: number;
  row: (index: number) => ReactNode;
  /** The outer element: a `pre` for text, a `div` for trees. */
  as: "pre" | "div";
  className: string;
  /** A row to bring to the middle of the view when it changes. */
  reveal?: number | null;
  outer?: Record<string, string>;
}

export function VirtualRows({ count, row, as: Outer, className, reveal, outer }: VirtualRowsProps) {
  const ref = useRef<HTMLElement | null>(null);
  const [rowHeight, setRowHeight] = useState(18);
  const [view, setView] = useState({ top: 0, height: 600 });

  const natural = count * rowHeight;
  const spacer = Math.min(natural, MAX_SPACER);
  const visible = Math.ceil(view.height / rowHeight) + 1;
  // With a proportional spacer the rows follow the scroll position.
  const scaled = natural > spacer;
  const range = Math.max(1, spacer - view.height);
  const first = scaled
    ? Math.floor((Math.min(view.top, range) / range) * Math.max(0, count - visible))
    : Math.floor(view.top / rowHeight);
  const from = Math.max(0, first - OVERSCAN);
  const to = Math.min(count, first + visible + OVERSCAN);
  const offset = scaled ? view.top - (first - from) * rowHeight : from * rowHeight;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measured = el.querySelector<HTMLElement>(".vrow")?.offsetHeight;
    if (measured && measured !== rowHeight) setRowHeight(measured);
    if (el.clientHeight !== view.height) setView((v) => ({ ...v, height: el.clientHeight }));
  }, [count, from, rowHeight, view.height]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || reveal === null || reveal === undefined) return;
    const top = scaled
      ? (reveal / Math.max(1, count - visible)) * range
      : reveal * rowHeight - el.clientHeight / 2 + rowHeight / 2;
    el.scrollTop = Math.max(0, top);
    setView({ top: el.scrollTop, height: el.clientHeight });
    // Only a new row to reveal moves the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reveal]);

  const onScroll = (e: UIEvent<HTMLElement>) => {
    const el = e.currentTarget;
    setView({ top: el.scrollTop, height: el.clientHeight });
  };

  const rows: ReactNode[] = [];
  for (let i = from; i < to; i++) {
    rows.push(
      <span key={i} className="vrow">
        {row(i)}
      </span>,
    );
  }
  return (
    <Outer ref={ref as never} className={`${className} virtual-rows`} onScroll={onScroll} data-rows={count} {...outer}>
      <span className="virtual-spacer" style={{ height: `${spacer}px` }}>
        <span className="virtual-window" style={{ transform: `translateY(${offset}px)` }}>
          {rows}
        </span>
      </span>
    </Outer>
  );
}
