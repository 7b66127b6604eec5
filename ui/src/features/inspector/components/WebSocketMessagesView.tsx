// The Messages tab of a WebSocket flow: the captured messages filtered by
// direction and kind, each payload in a chosen form, and their export.
import { memo, useEffect, useRef, useState } from "react";
import { Download } from "lucide-react";
import { backend, trackError, trackFeature, type WebSocketMessage } from "../../../backend";
import { SKIP_ATTRIBUTE, useToolText } from "../../../i18n";
import { checkFilePath, CopyButton, sizeText, timeOfDay } from "../../../lib";
import { prettyJson } from "../bodyClass";
import { base64ToBytes, renderBase64Payload } from "../bodyDecode";
import { BodyViewer } from "./BodyViewer";

export type DirectionFilter = "all" | "sent" | "received";
export type KindFilter = "all" | "text" | "binary" | "control";
export type PayloadForm = "pretty" | "raw" | "hex";

/** What the Messages tab keeps while the inspector stays open, across flows. */
export interface WebSocketViewState {
  direction: DirectionFilter;
  kind: KindFilter;
  format: PayloadForm;
  exportOpen: boolean;
  exportPath: string;
  exporting: boolean;
  /** The last export's outcome; a success also names the file written. */
  status: { ok: boolean; text: string; path?: string } | null;
}

export const initialWebSocketViewState: WebSocketViewState = {
  direction: "all",
  kind: "all",
  format: "pretty",
  exportOpen: false,
  exportPath: "",
  exporting: false,
  status: null,
};

const dataMark = { [SKIP_ATTRIBUTE]: "true" };

/** Cards mounted and unmounted together. */
const PAGE_CARDS = 100;
/** Pages mounted at most while scrolling; those scrolled past stand as their height. */
const MOUNTED_PAGES = 3;

interface PageWindow {
  key: string;
  first: number;
  last: number;
}

/** How near the view (in pixels) a marker brings its next page in. */
const NEAR = 600;

// Which pages of `count` cards to mount: the first page, then one page more
// each time the marker after the last (or before the first) mounted page
// comes near the view. Past MOUNTED_PAGES the page at the far end is
// unmounted, a page scrolled past leaving a spacer of its drawn height, so
// that thousands of messages never mount (or lay out) at once. A new `key`
// (other filters or form) starts again from the first page.
// A marker counts as near when the view has passed it, too: a dragged scroll
// bar carries the view over many pages in one frame, and the spacer it lands
// on must fill in rather than stay blank. So the markers' places are read on
// every scroll, as well as when one crosses the near edge.
function usePageWindow(count: number, key: string) {
  const [state, setState] = useState<PageWindow>({ key, first: 0, last: 0 });
  const heights = useRef<{ key: string; pages: number[] }>({ key, pages: [] });
  if (heights.current.key !== key) heights.current = { key, pages: [] };
  const list = useRef<HTMLDivElement>(null);
  const before = useRef<HTMLDivElement>(null);
  const after = useRef<HTMLDivElement>(null);
  const pages = Math.max(1, Math.ceil(count / PAGE_CARDS));
  const listed = count > 0;
  const current = state.key === key ? state : { key, first: 0, last: 0 };
  const last = Math.min(current.last, pages - 1);
  const first = Math.min(current.first, last);
  useEffect(() => {
    const top = before.current;
    const bottom = after.current;
    if ((!top && !bottom) || typeof IntersectionObserver !== "function") return;
    const update = () => {
      // A list laid out nowhere (hidden) has no view to be near.
      if (list.current?.offsetParent == null) return;
      // Above the view's top edge by less than NEAR, or below it.
      const up = top !== null && top.getBoundingClientRect().top > -NEAR;
      // Below the view's bottom edge by less than NEAR, or above it.
      const down = bottom !== null && bottom.getBoundingClientRect().bottom < window.innerHeight + NEAR;
      if (!up && !down) return;
      let next = { key, first: up ? first - 1 : first, last: down ? last + 1 : last };
      // Both ends near: the mounted pages do not fill the view, so grow.
      if (up !== down && next.last - next.first >= MOUNTED_PAGES) {
        if (down) {
          const page = list.current?.querySelector<HTMLElement>(`[data-page="${first}"]`);
          if (page) heights.current.pages[first] = page.offsetHeight;
          next = { ...next, first: first + 1 };
        } else {
          next = { ...next, last: last - 1 };
        }
      }
      setState(next);
    };
    let frame = 0;
    const onScroll = () => {
      if (frame === 0) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          update();
        });
      }
    };
    // Scroll events do not bubble; capturing them at the window sees the
    // scrolling of whichever box holds the list.
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    const observer = new IntersectionObserver(update, { rootMargin: `${NEAR}px 0px` });
    if (top) observer.observe(top);
    if (bottom) observer.observe(bottom);
    return () => {
      window.removeEventListener("scroll", onScroll, { capture: true });
      if (frame !== 0) cancelAnimationFrame(frame);
      observer.disconnect();
    };
    // The markers come and go with the pages (and with the list itself).
  }, [key, first, last, pages, listed]);
  let spacer = 0;
  for (let page = 0; page < first; page++) spacer += heights.current.pages[page] ?? 0;
  return { first, last, pages, spacer, list, before, after };
}

export function messagePasses(m: Pick<WebSocketMessage, "direction" | "kind">, d: DirectionFilter, k: KindFilter) {
  if (d === "sent" && m.direction !== "client_to_server") return false;
  if (d === "received" && m.direction === "client_to_server") return false;
  if (k === "text") return m.kind === "Text";
  if (k === "binary") return m.kind === "Binary";
  if (k === "control") return m.kind === "Ping" || m.kind === "Pong" || m.kind === "Close";
  return true;
}

/** The suggested export file name: host, "-", the path made file-safe, ".messages.json". */
export function suggestedExportName(host: string, path: string): string {
  const safe = path.replace(/^\/+/, "").replace(/[^A-Za-z0-9._-]/g, "-");
  return `${host}-${safe || "root"}.messages.json`;
}

interface Props {
  flow: { id: string; host: string; path: string };
  messages: readonly WebSocketMessage[];
  state: WebSocketViewState;
  onState: (update: (s: WebSocketViewState) => WebSocketViewState) => void;
}

export function WebSocketMessagesView({ flow, messages, state, onState }: Props) {
  const toolText = useToolText();
  const shown = messages.filter((m) => messagePasses(m, state.direction, state.kind));
  const view = usePageWindow(shown.length, `${flow.id}:${state.direction}:${state.kind}:${state.format}`);
  const set = (patch: Partial<WebSocketViewState>) => onState((s) => ({ ...s, ...patch }));
  const runExport = () => {
    const path = state.exportPath.trim();
    const refusal = checkFilePath(path);
    if (refusal) {
      set({ status: { ok: false, text: refusal } });
      return;
    }
    set({ exporting: true, status: null });
    backend.exportWsMessages(path, flow.id).then(
      (result) => {
        trackFeature("websocket-export", { entry: "inspector", result: "success" });
        const noun = result.exported === 1 ? "message" : "messages";
        set({
          exporting: false,
          status: { ok: true, text: `Exported ${result.exported} ${noun}`, path: result.path },
        });
      },
      (error: unknown) => {
        trackFeature("websocket-export", { entry: "inspector", result: "error" });
        trackError("websocket-export", error, { result: "error" });
        const text = error instanceof Error ? error.message : String(error);
        set({ exporting: false, status: { ok: false, text } });
      },
    );
  };
  return (
    <section className="websocket-messages">
      <div className="section-label">
        <span>WebSocket Messages</span>
        <button
          type="button"
          className="ws-export-toggle"
          title="Export messages"
          aria-expanded={state.exportOpen}
          onClick={() => set(state.exportOpen ? { exportOpen: false } : { exportOpen: true, status: null })}
        >
          <Download size={13} aria-hidden="true" /> Export messages
        </button>
      </div>
      {state.exportOpen ? (
        <div className="ws-export">
          <label>
            {"File "}
            <small>absolute path</small>
            <input
              type="text"
              spellCheck={false}
              aria-label="WebSocket messages export path"
              title="WebSocket messages export path"
              placeholder={messages.length > 0 ? suggestedExportName(flow.host, flow.path) : undefined}
              value={state.exportPath}
              onChange={(e) => set({ exportPath: e.target.value })}
            />
          </label>
          <button type="button" className="primary" disabled={state.exporting} onClick={runExport}>
            <Download size={13} aria-hidden="true" /> {state.exporting ? toolText("Exporting…") : "Export"}
          </button>
          {state.status ? (
            state.status.ok ? (
              <p className="har-status ws-export-status" role="status">
                {state.status.text}
                {" to "}
                <span {...dataMark}>{state.status.path}</span>
              </p>
            ) : (
              <p className="bp-error ws-export-status" role="alert">
                {state.status.text}
              </p>
            )
          ) : null}
        </div>
      ) : null}
      <div className="ws-filters" role="group" aria-label="WebSocket message filters">
        <Segmented
          value={state.direction}
          options={[
            ["all", "All"],
            ["sent", "Sent"],
            ["received", "Received"],
          ]}
          onChange={(direction) => set({ direction })}
        />
        <Segmented
          value={state.kind}
          options={[
            ["all", "All"],
            ["text", "Text"],
            ["binary", "Binary"],
            ["control", "Control"],
          ]}
          onChange={(kind) => set({ kind })}
        />
        <Segmented
          value={state.format}
          options={[
            ["pretty", "Pretty JSON"],
            ["raw", "Raw"],
            ["hex", "HEX"],
          ]}
          onChange={(format) => set({ format })}
        />
      </div>
      {shown.length > 0 ? (
        <div className="message-list ws-pages" ref={view.list}>
          {view.first > 0 ? (
            <>
              <div className="ws-spacer" style={{ height: `${view.spacer}px` }} aria-hidden="true" />
              <div ref={view.before} className="ws-earlier" aria-hidden="true" />
            </>
          ) : null}
          {Array.from({ length: view.last - view.first + 1 }, (_, i) => view.first + i).map((page) => (
            <MessagePage
              key={page}
              page={page}
              messages={shown.slice(page * PAGE_CARDS, (page + 1) * PAGE_CARDS)}
              format={state.format}
            />
          ))}
          {view.last < view.pages - 1 ? <div ref={view.after} className="ws-more" aria-hidden="true" /> : null}
        </div>
      ) : (
        <p className="ws-empty">
          {messages.length > 0
            ? "No messages match the current filters."
            : "The connection is open. Messages will appear here as they pass through Brelvo."}
        </p>
      )}
    </section>
  );
}

function Segmented<T extends string>(props: { value: T; options: [T, string][]; onChange: (value: T) => void }) {
  return (
    <div className="seg">
      {props.options.map(([value, label]) => (
        <button
          key={value}
          type="button"
          className={props.value === value ? "active" : undefined}
          aria-pressed={props.value === value}
          onClick={() => props.onChange(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

// One page of cards; a page whose messages are unchanged is not rendered again.
const MessagePage = memo(
  function MessagePage(props: { page: number; messages: readonly WebSocketMessage[]; format: PayloadForm }) {
    return (
      <div className="ws-page" data-page={props.page}>
        {props.messages.map((m) => (
          <MessageCard key={m.id} message={m} format={props.format} />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.page === b.page &&
    a.format === b.format &&
    a.messages.length === b.messages.length &&
    a.messages.every((m, i) => m === b.messages[i]),
);

const TRUNCATED_LINE = "\n… capture truncated";

// A payload shown as it came; only the view's own words around it are translated.
function PayloadText({ text, truncated }: { text: string; truncated: boolean }) {
  return (
    <pre>
      {text === "" ? "No payload" : <span {...dataMark}>{text}</span>}
      {truncated ? TRUNCATED_LINE : null}
    </pre>
  );
}

// One message; unchanged messages are not rendered again on a poll.
const MessageCard = memo(function MessageCard({
  message: m,
  format,
}: {
  message: WebSocketMessage;
  format: PayloadForm;
}) {
  const sent = m.direction === "client_to_server";
  const compressed = m.compressed ? (
    <span className="sse-badge" title="compressed (permessage-deflate)">
      compressed
    </span>
  ) : null;
  let payload;
  if (m.payloadEncoding === "base64") {
    const text = renderBase64Payload(m.payload, format, prettyJson);
    payload = (
      <div className="ws-encoded">
        {compressed}
        <PayloadText text={text} truncated={m.truncated} />
        <small>{`${base64ToBytes(m.payload).length} bytes`}</small>
      </div>
    );
  } else if (m.kind === "Binary") {
    payload = <PayloadText text={m.payload} truncated={m.truncated} />;
  } else {
    payload = (
      <>
        {compressed}
        <BodyViewer body={m.payload} format={m.kind === "Text" ? format : "raw"} />
        {m.payload !== "" ? <CopyButton text={m.payload} label="Copy message" className="ws-copy" /> : null}
      </>
    );
  }
  return (
    <article className={`ws-message ${m.direction}`}>
      <header>
        <b>{sent ? "↑ Sent" : "↓ Received"}</b>
        <span {...dataMark}>{m.kind}</span>
        <span {...dataMark}>{timeOfDay(m.startedAt)}</span>
        <span {...dataMark}>{sizeText(m.size)}</span>
      </header>
      <div className="ws-payload">{payload}</div>
    </article>
  );
});
