// Asks before one captured session is deleted; the host deletes it and
// passes in its progress and error.
import { AlertTriangle, Trash2 } from "lucide-react";
import { WindowControls, type Flow } from "../../../lib";
import { capturedData, useToolText } from "../../../i18n";

export interface DeleteSessionDialogProps {
  flow: Flow;
  busy: boolean;
  error: string;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteSessionDialog(props: DeleteSessionDialogProps) {
  const { flow } = props;
  const tx = useToolText();
  return (
    <div className="cert-scrim scrim" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div className="cert-dialog" role="alertdialog" aria-modal="true" aria-label={tx("Delete session")}>
        <div className="cert-dialog-head">
          <span className="cert-emblem">
            <Trash2 size={18} aria-hidden="true" />
          </span>
          <div>
            <small>DELETE SESSION</small>
            <h2>{tx("Delete this session?")}</h2>
          </div>
          <WindowControls onClose={props.onCancel} label="Cancel deletion" />
        </div>
        <div className="danger-box">
          <AlertTriangle size={16} aria-hidden="true" />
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
          <Trash2 size={14} aria-hidden="true" /> {props.busy ? tx("Deleting…") : tx("Delete session")}
        </button>
      </div>
    </div>
  );
}
