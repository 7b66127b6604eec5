// A floating card that decodes text selected inside the inspector. It opens
// on a non-blank selection lying wholly in the inspector and closes on a
// press outside it, Escape, a scroll outside it or a window resize.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import { decodeAs, detectEncodings, encodingLabels, expiryText, SELECTION_LIMIT, type Encoding } from "../quickView";
import { FormTable } from "./BodyViewer";

interface Card {
  text: string;
  x: number;
  y: number;
}

const dataMark = { [SKIP_ATTRIBUTE]: "true" };

function insideInspector(node: Node | null): boolean {
  const element = node?.parentElement ?? null;
  return element?.closest("aside.detail") != null;
}

export function QuickView() {
  const [card, setCard] = useState<Card | null>(null);
  const [tabOf, setTabOf] = useState<{ text: string; tab: Encoding | null }>({ text: "", tab: null });
  const cardRef = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<Element | null>(null);
  const pointerDown = useRef(false);
  const shiftDown = useRef(false);
  const openRef = useRef(false);
  openRef.current = card !== null;

  useEffect(() => {
    let frame = 0;
    const onSelection = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const selection = document.getSelection();
        if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
        const text = selection.toString();
        if (text.trim() === "") return;
        if (!insideInspector(selection.anchorNode) || !insideInspector(selection.focusNode)) return;
        if (!openRef.current) returnFocus.current = document.activeElement;
        const rect = selection.getRangeAt(0).getBoundingClientRect();
        setCard((old) => (old && old.text === text ? old : { text, x: rect.left, y: rect.bottom }));
      });
    };
    const close = (restore: boolean) => {
      setCard(null);
      if (restore && returnFocus.current instanceof HTMLElement) returnFocus.current.focus();
    };
    const outside = (target: EventTarget | null) => !(target instanceof Node && cardRef.current?.contains(target));
    const onMouseDown = (e: MouseEvent) => {
      pointerDown.current = true;
      if (openRef.current && outside(e.target)) close(false);
    };
    const onMouseUp = () => {
      pointerDown.current = false;
      if (openRef.current) setTimeout(() => cardRef.current?.focus({ preventScroll: true }), 0);
    };
    const onKey = (e: KeyboardEvent) => {
      shiftDown.current = e.shiftKey;
      if (e.type === "keydown" && e.key === "Escape" && openRef.current) {
        e.preventDefault();
        e.stopPropagation();
        close(true);
      }
    };
    const onScroll = (e: Event) => {
      if (openRef.current && outside(e.target)) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener("selectionchange", onSelection);
    document.addEventListener("mousedown", onMouseDown, true);
    document.addEventListener("mouseup", onMouseUp, true);
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("keyup", onKey, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("selectionchange", onSelection);
      document.removeEventListener("mousedown", onMouseDown, true);
      document.removeEventListener("mouseup", onMouseUp, true);
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("keyup", onKey, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  const text = card?.text ?? "";
  const over = text.length > SELECTION_LIMIT;
  const encodings = card && !over ? detectEncodings(text) : [];
  const tab = tabOf.text === text && tabOf.tab && encodings.includes(tabOf.tab) ? tabOf.tab : (encodings[0] ?? null);

  useLayoutEffect(() => {
    const element = cardRef.current;
    if (!card || !element) return;
    // Measured at the window's corner, where nothing squeezes it: laid out at
    // the anchor, a card near the right edge shrinks to the room left there.
    element.style.left = "0px";
    element.style.top = "0px";
    const { width, height } = element.getBoundingClientRect();
    const viewWidth = document.documentElement.clientWidth;
    const viewHeight = document.documentElement.clientHeight;
    let left = card.x;
    if (left + width > viewWidth - 8) left = viewWidth - width - 8;
    let top = card.y;
    if (top + height > viewHeight - 8) top = card.y - height - 24;
    // A selection taller than the window (or scrolled partly out of it) has
    // its anchor outside the view: the card still stays 8px inside.
    left = Math.max(8, Math.min(left, viewWidth - width - 8));
    top = Math.max(8, Math.min(top, viewHeight - height - 8));
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    element.style.visibility = "visible";
    // Taking the focus never scrolls the inspector (a scroll closes the card).
    if (!pointerDown.current && !shiftDown.current) element.focus({ preventScroll: true });
  }, [card, tab]);

  if (!card) return null;
  const result = tab ? decodeAs(tab, text) : null;
  return (
    <div
      ref={cardRef}
      className="quick-view"
      role="dialog"
      aria-label="Quick View decoder"
      tabIndex={-1}
      style={{ position: "fixed", left: card.x, top: card.y, visibility: "hidden" }}
    >
      <div className="quick-view-head">
        {encodings.length > 0 ? (
          <div className="quick-view-tabs" role="tablist" aria-label="Decode format">
            {encodings.map((kind) => (
              <button
                key={kind}
                id={`qv-tab-${kind}`}
                type="button"
                role="tab"
                aria-selected={kind === tab}
                aria-controls="qv-panel"
                className={kind === tab ? "active" : undefined}
                onClick={() => setTabOf({ text, tab: kind })}
              >
                {encodingLabels[kind]}
              </button>
            ))}
          </div>
        ) : (
          <b className="quick-view-title">Quick View</b>
        )}
        <button
          type="button"
          className="quick-view-close"
          title="Close (Esc)"
          aria-label="Close Quick View"
          onClick={() => {
            setCard(null);
            if (returnFocus.current instanceof HTMLElement) returnFocus.current.focus();
          }}
        >
          ×
        </button>
      </div>
      {over ? (
        <p className="quick-view-error" role="alert">
          {`选中文本超过 ${SELECTION_LIMIT.toLocaleString()} 字符上限，不做解码；请缩小选区。`}
        </p>
      ) : result ? (
        <div id="qv-panel" role="tabpanel" aria-labelledby={`qv-tab-${tab}`}>
          {!result.ok ? (
            <p className="quick-view-error" role="alert">
              {result.error}
            </p>
          ) : result.entries ? (
            <FormTable pairs={result.entries} />
          ) : (
            <pre {...dataMark}>{result.pretty}</pre>
          )}
          {result.ok && tab === "jwt" ? (
            <p className="quick-view-exp">
              {typeof result.exp === "number" ? (
                <>
                  {"过期时间 "}
                  <span {...dataMark}>{expiryText(result.exp)}</span>
                  {" · "}
                  <span>{result.exp * 1000 < Date.now() ? "Expired" : "Valid"}</span>
                  {" · "}
                </>
              ) : null}
              <small>Payload only; signature not verified</small>
            </p>
          ) : null}
        </div>
      ) : (
        <p className="quick-view-error">
          No decodable format was detected. Select JSON, Base64, URL-encoded, JWT, or k=v text.
        </p>
      )}
    </div>
  );
}
