// The collapsible JSON tree of the body viewer's tree mode. Keys and values
// are captured data: the phrase translator skips the whole tree.
import { useMemo, useState, type KeyboardEvent } from "react";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import {
  emptyTreeState,
  isJsonNodeOpen,
  jsonChildren,
  jsonContainerSummary,
  jsonScalarText,
  parseJsonTree,
  toggleJsonNode,
  type JsonNode,
  type JsonTreeState,
} from "../bodyClass";

const DEFAULT_DEPTH = 2;
const dataMark = { [SKIP_ATTRIBUTE]: "true" };

export function JsonTreeView({ text }: { text: string }) {
  const parsed = useMemo(() => parseJsonTree(text), [text]);
  const [state, setState] = useState<JsonTreeState>(emptyTreeState);
  if (!parsed.root) {
    return (
      <p className="body-note">
        {"Invalid JSON — cannot build tree: "}
        <span {...dataMark}>{parsed.error}</span>
      </p>
    );
  }
  const root = parsed.root;
  const top = jsonChildren(root);
  const toggle = (node: JsonNode) => setState((s) => toggleJsonNode(node, s, DEFAULT_DEPTH));
  return (
    <ul className="json-tree" role="tree" aria-label="JSON Tree" {...dataMark}>
      {(top.length > 0 ? top : [root]).map((node) => (
        <TreeRow key={node.path} node={node} state={state} onToggle={toggle} />
      ))}
    </ul>
  );
}

function TreeRow(props: { node: JsonNode; state: JsonTreeState; onToggle: (node: JsonNode) => void }) {
  const { node, state, onToggle } = props;
  const container = node.kind !== "value";
  const open = container && isJsonNodeOpen(node, state, DEFAULT_DEPTH);
  const onKeyDown = (e: KeyboardEvent) => {
    if (!["Enter", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"].includes(e.key)) return;
    e.stopPropagation();
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      if (container) onToggle(node);
    }
  };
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
