// Shows one body in a display mode and searches the shown text. Texts of
// 10,240 code units and more are pretty-printed and searched in the format
// worker. Search marks are made by splitting the text into nodes, and every
// node holding captured data is kept from the phrase translator.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import { formatPlacement, prettyJson, searchText, type PrettyResult, type SearchResult } from "../bodyClass";
import { base64ToBytes, bytesText, hexDump, hexLine, sourceLength, utf8Source } from "../bodyDecode";
import { formPairs, type BodyMode } from "../bodyModes";
import { prettyHeld, prettyInWorker, searchInWorker } from "../formatClient";
import { rowAt, rowSegments, splitRows, VIRTUAL_HEX_BYTES, VIRTUAL_TEXT_THRESHOLD, type Segment } from "../textRows";
import { JsonTreeView } from "./JsonTreeView";
import { useWrapColumns } from "./useWrapColumns";
import { VirtualRows } from "./VirtualRows";

/** At most this many matches are marked in the text. */
export const MARKED_MATCHES = 2000;
const TRUNCATED_NOTE = "Body has been truncated — showing partial content.";
const dataMark = { [SKIP_ATTRIBUTE]: "true" };

export interface BodyViewerProps {
  body: string;
  bodyBase64?: string;
  format: BodyMode;
  className?: string;
  note?: string;
  /** The character set the body's content type declares, for a body kept as bytes. */
  charset?: string | null;
}

export function BodyViewer(props: BodyViewerProps) {
  const { bodyBase64, format, charset } = props;
  // A body kept only as bytes (it was not UTF-8 when captured) reads as the
  // text of its declared character set when it decodes; otherwise every
  // text form shows the dump of the bytes. The bytes are never "no body".
  const bytesOnly = props.body === "" && !!bodyBase64;
  const decoded = useMemo(
    () => (bytesOnly ? bytesText(base64ToBytes(bodyBase64), charset ?? null) : null),
    [bytesOnly, bodyBase64, charset],
  );
  const body = decoded ?? props.body;
  const view = { ...props, body };
  if (bytesOnly && !decoded) return <TextBody {...view} format="hex" search={false} />;
  if (format === "tree") return <JsonTreeView text={body} />;
  if (format === "form") {
    const pairs = formPairs(body);
    if (pairs.length > 0) return <FormTable pairs={pairs} />;
    return <TextBody {...view} format="raw" search={false} />;
  }
  return <TextBody {...view} search={format === "pretty" || format === "raw"} />;
}

/** What a body kept as bytes copies as: its text (see BodyViewer), else the dump of its bytes. */
export function bytesCopyText(bodyBase64: string, charset: string | null): string {
  const bytes = base64ToBytes(bodyBase64);
  return bytesText(bytes, charset) ?? hexDump(bytes);
}

export function FormTable({ pairs }: { pairs: [string, string][] }) {
  return (
    <table className="form-table" {...dataMark}>
      <tbody>
        {pairs.map(([name, value], i) => (
          <tr key={i}>
            <td>{name}</td>
            <td>{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The latest worker pretty result, remembered with the text it answers.
interface WorkerPretty {
  source: string;
  result: PrettyResult;
}
interface WorkerSearch {
  text: string;
  query: string;
  isRegex: boolean;
  result: SearchResult;
}

function TextBody(props: BodyViewerProps & { search: boolean }) {
  const { body, bodyBase64, format, search } = props;
  const inWorker = format === "pretty" && formatPlacement(body.length) === "worker";
  // A body formatted before (shown again after the tree, say) shows at once.
  const [workerPretty, setWorkerPretty] = useState<WorkerPretty | null>(() => {
    const held = inWorker ? prettyHeld(body) : null;
    return held ? { source: body, result: held } : null;
  });
  useEffect(() => {
    if (!inWorker) return;
    let live = true;
    void prettyInWorker(body).then((result) => {
      if (live) setWorkerPretty({ source: body, result });
    });
    return () => {
      live = false;
    };
  }, [inWorker, body]);
  const pretty = inWorker && workerPretty?.source === body ? workerPretty.result : null;

  // A large dump is drawn a window of lines at a time from the bytes.
  const hexBytes = useMemo(
    () => (format !== "hex" ? null : bodyBase64 ? base64ToBytes(bodyBase64) : utf8Source(body)),
    [format, body, bodyBase64],
  );
  const virtualHex = hexBytes !== null && sourceLength(hexBytes) >= VIRTUAL_HEX_BYTES;
  const shown: string | null = useMemo(() => {
    if (hexBytes !== null) return virtualHex ? "" : hexDump(hexBytes);
    if (format === "pretty") return inWorker ? (pretty?.text ?? null) : prettyJson(body);
    return body;
  }, [format, body, hexBytes, virtualHex, inWorker, pretty]);
  // A windowed text wraps by cutting its rows at the width of the block.
  const viewerRef = useRef<HTMLDivElement>(null);
  const windowed = shown !== null && shown.length >= VIRTUAL_TEXT_THRESHOLD;
  const wrapColumns = useWrapColumns(viewerRef, windowed);
  const rows = useMemo(() => {
    if (shown === null || shown.length < VIRTUAL_TEXT_THRESHOLD) return null;
    if (wrapColumns !== null) return splitRows(shown, wrapColumns);
    return pretty?.rows && shown === pretty.text ? pretty.rows : splitRows(shown);
  }, [shown, pretty, wrapColumns]);

  const [query, setQuery] = useState("");
  const [isRegex, setIsRegex] = useState(false);
  const searching = search && query !== "" && shown !== null;
  const searchInPage = searching && formatPlacement(shown.length) === "sync";
  const pageResult = useMemo(
    () => (searchInPage ? searchText(shown, query, isRegex) : null),
    [searchInPage, shown, query, isRegex],
  );
  const [workerSearch, setWorkerSearch] = useState<WorkerSearch | null>(null);
  useEffect(() => {
    if (!searching || searchInPage) return;
    let live = true;
    void searchInWorker(shown, query, isRegex).then((result) => {
      if (live) setWorkerSearch({ text: shown, query, isRegex, result });
    });
    return () => {
      live = false;
    };
  }, [searching, searchInPage, shown, query, isRegex]);
  const result: SearchResult | null = !searching
    ? null
    : (pageResult ??
      (workerSearch && workerSearch.text === shown && workerSearch.query === query && workerSearch.isRegex === isRegex
        ? workerSearch.result
        : null));
  const matches = result?.ok ? result.matches : [];

  // The active match belongs to one result; a new result starts at the first.
  const [activeOf, setActiveOf] = useState<{ result: SearchResult | null; index: number }>({ result: null, index: 0 });
  const active = activeOf.result === result ? activeOf.index : 0;
  const step = (delta: number) => {
    if (matches.length === 0) return;
    setActiveOf({ result, index: (active + delta + matches.length) % matches.length });
  };

  useEffect(() => {
    const hit = viewerRef.current?.querySelector("mark.search-hit.active");
    if (hit && typeof hit.scrollIntoView === "function") hit.scrollIntoView({ block: "center", behavior: "smooth" });
  }, [active, result]);
  // In a windowed text the active match's row is brought into view first.
  const activeMatch = active < Math.min(matches.length, MARKED_MATCHES) ? matches[active] : undefined;
  const revealRow = rows && activeMatch ? rowAt(rows, activeMatch.index) : null;

  const note = props.note ?? (pretty?.truncated ? TRUNCATED_NOTE : undefined);
  const count = !result
    ? ""
    : !result.ok
      ? "Invalid regex"
      : matches.length > 0
        ? `${active + 1} / ${matches.length}${result.exhausted ? "+" : ""}`
        : "";

  return (
    <div className="body-viewer" ref={viewerRef}>
      {search ? (
        <div className="body-search">
          <input
            type="search"
            value={query}
            placeholder="Search body…"
            aria-label="Search body"
            spellCheck={false}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation();
                setQuery("");
              } else if (e.key === "Enter") {
                e.preventDefault();
                step(e.shiftKey ? -1 : 1);
              }
            }}
          />
          <button
            type="button"
            className={isRegex ? "active" : undefined}
            title="Toggle regex"
            aria-label="Toggle regex"
            aria-pressed={isRegex}
            onClick={() => setIsRegex((v) => !v)}
          >
            .*
          </button>
          <span
            className={result && !result.ok ? "search-count error" : "search-count"}
            {...(result && !result.ok ? {} : dataMark)}
          >
            {count}
          </span>
          <button type="button" aria-label="Previous match" disabled={matches.length === 0} onClick={() => step(-1)}>
            ↑
          </button>
          <button type="button" aria-label="Next match" disabled={matches.length === 0} onClick={() => step(1)}>
            ↓
          </button>
        </div>
      ) : null}
      {note ? <p className="body-note">{note}</p> : null}
      {virtualHex ? (
        <VirtualRows
          as="pre"
          className={props.className ?? "body-text"}
          outer={dataMark}
          count={Math.ceil(sourceLength(hexBytes) / 16)}
          row={(i) => hexLine(hexBytes, i * 16)}
        />
      ) : shown === null ? (
        <pre className={`${props.className ?? "body-text"} body-loading`}>Formatting…</pre>
      ) : shown === "" && query === "" ? (
        <pre className={props.className ?? "body-text"}>No body content</pre>
      ) : rows ? (
        <VirtualRows
          as="pre"
          className={props.className ?? "body-text"}
          outer={dataMark}
          count={rows.starts.length}
          reveal={revealRow}
          row={(i) =>
            markSegments(
              rowSegments(shown, rows.starts[i], rows.ends[i], searching ? matches : [], MARKED_MATCHES),
              active,
            )
          }
        />
      ) : (
        <pre className={props.className ?? "body-text"} {...dataMark}>
          {searching ? markMatches(shown, matches, active) : shown}
        </pre>
      )}
    </div>
  );
}

function markSegments(segments: Segment[], active: number): ReactNode[] {
  return segments.map((piece, i) =>
    piece.match < 0 ? (
      piece.text
    ) : (
      <mark key={i} className={piece.match === active ? "search-hit active" : "search-hit"}>
        {piece.text}
      </mark>
    ),
  );
}

/** The text split around its first marked matches: text nodes and mark elements, never HTML. */
export function markMatches(text: string, matches: readonly { index: number; length: number }[], active: number) {
  const parts: ReactNode[] = [];
  let at = 0;
  const marked = Math.min(matches.length, MARKED_MATCHES);
  for (let i = 0; i < marked; i++) {
    const { index, length } = matches[i];
    if (index < at) continue;
    if (index > at) parts.push(text.slice(at, index));
    parts.push(
      <mark key={i} className={i === active ? "search-hit active" : "search-hit"}>
        {text.slice(index, index + length)}
      </mark>,
    );
    at = index + length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
