// The search toolbar: the query input with its suggestions, clearing and
// saving the query, and clearing the captured traffic; under it the query's
// parse errors and the error banner.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { AlertTriangle, Plus, Search, Trash2, X } from "lucide-react";
import { type Flow } from "../../../backend";
import { completeFlowQuery, type SavedQuery } from "../../../lib";
import { shownQueryErrors, type QueryError } from "../queryErrors";

export type SearchToolbarProps = {
  query: string;
  onQuery: (query: string) => void;
  filterActive: boolean;
  onClearQuery: () => void;
  rows: Flow[];
  invalid: boolean;
  savedQueries: SavedQuery[];
  onSaveQuery: (name: string, query: string) => void;
  onClearTraffic: () => void;
  inputRef: RefObject<HTMLInputElement | null>;
};

function SaveQueryPopover(props: {
  initialName: string;
  savedQueries: SavedQuery[];
  onSave: (name: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState(props.initialName);
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);
  const trimmed = name.trim();
  const replaces = props.savedQueries.some((q) => q.name === trimmed);
  const save = () => {
    if (trimmed) props.onSave(trimmed);
  };
  return (
    <div className="query-save-pop" role="form" aria-label="Name and save query">
      <input
        ref={nameRef}
        value={name}
        placeholder="Query name (replaces an existing name)"
        aria-label="Query name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onClose();
          }
        }}
      />
      <button
        type="button"
        disabled={!trimmed}
        title={replaces ? "Replace query with the same name" : "Save"}
        onClick={save}
      >
        {replaces ? "Replace" : "Save"}
      </button>
      <button type="button" className="icon" aria-label="Cancel saving" onClick={props.onClose}>
        <X size={14} />
      </button>
    </div>
  );
}

export function SearchToolbar(props: SearchToolbarProps) {
  const { query, onQuery } = props;
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [saveOpen, setSaveOpen] = useState(false);
  const completion = useMemo(
    () => (focused ? completeFlowQuery(query, props.rows) : undefined),
    [focused, query, props.rows],
  );
  const items = completion?.items ?? [];
  const shown = Math.min(highlight, Math.max(0, items.length - 1));

  const setText = (text: string) => {
    onQuery(text);
    setHighlight(0);
  };

  const apply = (index: number) => {
    const item = completion?.items[index];
    if (!completion || !item) return;
    setText(`${query.slice(0, completion.start)}${item.insert} `);
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (!completion) return;
    let handled = true;
    if (event.key === "ArrowDown") setHighlight(Math.min(shown + 1, Math.max(0, items.length - 1)));
    else if (event.key === "ArrowUp") setHighlight(Math.max(shown - 1, 0));
    else if (event.key === "Tab" && items.length > 0) apply(shown);
    else if (event.key === "Escape") setFocused(false);
    else handled = false;
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  return (
    <div className="toolbar">
      <div className={props.invalid ? "search invalid" : "search"}>
        <Search size={15} aria-hidden="true" />
        <input
          ref={props.inputRef}
          value={query}
          placeholder="Filter…"
          title="Plain text matches method, host and path. Structured terms: host: status: method: type: protocol: header: body: size: time: is: (body needs the body: prefix)"
          role="combobox"
          aria-expanded={!!completion}
          aria-controls="query-complete"
          aria-activedescendant={items.length > 0 ? `query-complete-${shown}` : undefined}
          aria-invalid={props.invalid ? "true" : undefined}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setText(e.target.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onKeyDown={onKeyDown}
        />
        <span className="kbd">⌘F</span>
        {query.trim() || props.filterActive ? (
          <button
            type="button"
            className="query-clear"
            title="Clear query and source filter"
            aria-label="Clear query and source filter"
            onClick={props.onClearQuery}
          >
            <X size={14} />
          </button>
        ) : null}
        {query.trim() ? (
          <button
            type="button"
            className="query-save"
            title="Save current query"
            aria-label="Save current query"
            onClick={() => setSaveOpen((o) => !o)}
          >
            <Plus size={14} />
          </button>
        ) : null}
        {saveOpen ? (
          <SaveQueryPopover
            initialName={query.trim().slice(0, 40)}
            savedQueries={props.savedQueries}
            onClose={() => setSaveOpen(false)}
            onSave={(name) => {
              props.onSaveQuery(name, query);
              setSaveOpen(false);
            }}
          />
        ) : null}
        {completion ? (
          <div className="query-complete" id="query-complete" role="listbox" aria-label="Query suggestions">
            <p className="query-complete-syntax">{completion.syntax}</p>
            {items.map((item, index) => (
              <button
                type="button"
                key={`${index}-${item.insert}`}
                id={`query-complete-${index}`}
                role="option"
                aria-selected={index === shown}
                className={index === shown ? "active" : undefined}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setHighlight(index)}
                onClick={() => apply(index)}
              >
                <span>{item.label}</span>
                {item.detail ? <small>{item.detail}</small> : null}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <button type="button" className="icon" title="Clear" onClick={props.onClearTraffic}>
        <Trash2 size={15} />
      </button>
    </div>
  );
}

export function QueryErrors({ errors }: { errors: QueryError[] }) {
  if (errors.length === 0) return null;
  const { shown, more } = shownQueryErrors(errors);
  return (
    <ul className="query-errors" role="alert">
      {shown.map(([token, message], index) => (
        <li key={`${index}-${token}`}>
          <code className="token">{token}</code> {message}
        </li>
      ))}
      {more > 0 ? <li>{`… ${more} more`}</li> : null}
    </ul>
  );
}

export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div className="proxy-error" role="alert">
      <AlertTriangle size={14} aria-hidden="true" />
      <span>{text}</span>
      <button type="button" className="icon" title="Dismiss error" aria-label="Dismiss error" onClick={onDismiss}>
        <X size={14} />
      </button>
    </div>
  );
}
