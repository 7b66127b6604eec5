// The collapsible JSON tree of the body viewer's tree mode. Keys and values
// are captured data: the phrase translator skips the whole tree. A large
// body is parsed and laid out as rows in the format worker, and only the
// rows in view are drawn.
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import {
  emptyTreeState,
  formatPlacement,
  isJsonNodeOpen,
  jsonChildren,
  jsonContainerSummary,
  jsonScalarText,
  parseJsonTree,
  toggleJsonNode,
  treeRowAt,
  type JsonNode,
  type JsonTreeState,
} from "../bodyClass";
import { treeInWorker, type TreeResult } from "../formatClient";
import { VirtualRows } from "./VirtualRows";

const DEFAULT_DEPTH = 2;
const dataMark = { [SKIP_ATTRIBUTE]: "true" };

export function JsonTreeView({ text }: { text: string }) {
  const [state, setState] = useState<JsonTreeState>(emptyTreeState);
  const toggle = (node: Pick<JsonNode, "path" | "kind" | "depth">) =>
    setState((s) => toggleJsonNode(node as JsonNode, s, DEFAULT_DEPTH));
  return formatPlacement(text.length) === "worker" ? (
    <LargeTree text={text} state={state} onToggle={toggle} />
  ) : (
    <SmallTree text={text} state={state} onToggle={toggle} />
  );
}

function InvalidJson({ error }: { error: string }) {
  return (
    <p className="body-note">
      {"Invalid JSON — cannot build tree: "}
      <span {...dataMark}>{error}</span>
    </p>
  );
}

// Enter and Space toggle a container; they and the arrows stay in the tree.
function rowKeys(container: boolean, toggle: () => void) {
  return (e: KeyboardEvent) => {
    if (!["Enter", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].includes(e.key)) return;
    e.stopPropagation();
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      if (container) toggle();
    }
  };
}

interface TreeProps {
  text: string;
  state: JsonTreeState;
  onToggle: (node: Pick<JsonNode, "path" | "kind" | "depth">) => void;
}

// The rows of a large body come from the worker; the previous rows stay
// shown until the answer for the current text and state arrives.
function LargeTree({ text, state, onToggle }: TreeProps) {
  const [answer, setAnswer] = useState<{ text: string; result: TreeResult } | null>(null);
  useEffect(() => {
    let live = true;
    void treeInWorker(text, state, DEFAULT_DEPTH).then((result) => {
      if (live) setAnswer({ text, result });
    });
    return () => {
      live = false;
    };
  }, [text, state]);
  const result = answer?.text === text ? answer.result : null;
  if (!result) return <pre className="body-text body-loading">Formatting…</pre>;
  if (!result.rows) return <InvalidJson error={result.error} />;
  const rows = result.rows;
  return (
    <VirtualRows
      as="div"
      className="json-tree"
      outer={{ role: "tree", "aria-label": "JSON Tree", ...dataMark }}
      count={rows.depths.length}
      row={(i) => {
        const row = treeRowAt(rows, i);
        const container = row.kind !== "value";
        const toggle = () => onToggle(row);
        return (
          <div
            className="json-row"
            role="treeitem"
            aria-level={row.depth + 1}
            aria-expanded={container ? row.open : undefined}
            tabIndex={0}
            style={{ paddingLeft: `${row.depth * 14}px` }}
            onClick={(e) => {
              e.stopPropagation();
              if (container) toggle();
            }}
            onKeyDown={rowKeys(container, toggle)}
          >
            <span className="json-twisty">{container ? (row.open ? "▾" : "▸") : ""}</span>
            {row.key !== "" ? <span className="json-key">{`${row.key}:`}</span> : null}
            <span className={container ? "json-preview" : "json-value"}>{row.label}</span>
          </div>
        );
      }}
    />
  );
}

function SmallTree({ text, state, onToggle }: TreeProps) {
  const parsed = useMemo(() => parseJsonTree(text), [text]);
  if (!parsed.root) return <InvalidJson error={parsed.error} />;
  const root = parsed.root;
  const top = jsonChildren(root);
  return (
    <ul className="json-tree" role="tree" aria-label="JSON Tree" {...dataMark}>
      {(top.length > 0 ? top : [root]).map((node) => (
        <TreeRow key={node.path} node={node} state={state} onToggle={onToggle} />
      ))}
    </ul>
  );
}

function TreeRow(props: { node: JsonNode; state: JsonTreeState; onToggle: (node: JsonNode) => void }) {
  const { node, state, onToggle } = props;
  const container = node.kind !== "value";
  const open = container && isJsonNodeOpen(node, state, DEFAULT_DEPTH);
  const onKeyDown = rowKeys(container, () => onToggle(node));
  return (
    <li role="treeitem" aria-expanded={container ? open : undefined}>
      <div
        className="json-row"
        tabIndex={0}
        style={{ paddingLeft: `${node.depth * 14}px` }}
        onClick={(e) => {
          e.stopPropagation();
          if (container) onToggle(node);
        }}
        onKeyDown={onKeyDown}
      >
        <span className="json-twisty">{container ? (open ? "▾" : "▸") : ""}</span>
        {node.key !== "" ? <span className="json-key">{`${node.key}:`}</span> : null}
        {container ? (
          <span className="json-preview">{jsonContainerSummary(node) ?? ""}</span>
        ) : (
          <span className="json-value">{jsonScalarText(node.value)}</span>
        )}
      </div>
      {open ? (
        <ul role="group">
          {jsonChildren(node).map((child) => (
            <TreeRow key={child.path} node={child} state={state} onToggle={onToggle} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}
