// Stand-in panels for the views the workspace opens but that come later
// (tool drawers, certificate panel): each names itself.
import { useEffect, useRef } from "react";
import { Trash2, X } from "lucide-react";
import { capturedData } from "../../i18n";
import type { Flow } from "./deps";

// A tool drawer that is not built yet: its frame, title and close button.
export function PlaceholderDrawer(props: {
  name: string;
  closeLabel?: string;
  onClose: () => void;
  children?: React.ReactNode;
}) {
  const { name, onClose, children } = props;
  const closeLabel = props.closeLabel ?? `Close ${name}`;
  const panelRef = useRef<HTMLElement>(null);
  useEffect(() => panelRef.current?.focus(), []);
  return (
    <div className="drawer-scrim scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside
        ref={panelRef}
        className="drawer placeholder-panel"
        role="dialog"
        aria-label={name}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <header className="drawer-head">
          <h2>{name}</h2>
          <button type="button" className="icon" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <X size={14} />
          </button>
        </header>
        {children}
      </aside>
    </div>
  );
}

export function DeleteSessionDialog(props: {
  flow: Flow;
  busy: boolean;
  error: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { flow } = props;
  return (
    <div className="cert-scrim scrim" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div className="cert-dialog" role="alertdialog" aria-modal="true" aria-label="Delete session">
        <div className="cert-dialog-head">
          <span className="cert-emblem">
            <Trash2 size={18} aria-hidden="true" />
          </span>
          <div>
            <small>DELETE SESSION</small>
            <h2>Delete this session?</h2>
          </div>
          <button
            type="button"
            className="icon"
            aria-label="Cancel deletion"
            title="Cancel deletion"
            onClick={props.onCancel}
          >
            <X size={14} />
          </button>
        </div>
        <div className="danger-box">
          <span {...capturedData}>
            <b>{flow.method}</b> {`${flow.host}${flow.path}`}
          </span>
          <p>Deletion cannot be undone. Associated WebSocket messages will also be removed.</p>
        </div>
        {props.error ? (
          <p className="bp-error" role="alert">
            {props.error}
          </p>
        ) : null}
        <button type="button" className="cert-danger" disabled={props.busy} onClick={props.onConfirm}>
          <Trash2 size={14} aria-hidden="true" /> {props.busy ? "Deleting…" : "Delete session"}
        </button>
      </div>
    </div>
  );
}
