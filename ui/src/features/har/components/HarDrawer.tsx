// The HAR drawer: import a HAR file into the captured traffic, or export
// traffic (the current filter, or chosen sessions) to one, by typed path.
import { Download, FileUp } from "lucide-react";
import { useState, type ReactNode } from "react";
import { trackFeature } from "../../../backend";
import {
  checkFilePath,
  exportResultMessage,
  failureResultMessage,
  importResultMessage,
  ToolDrawer,
  type ResultMessage,
} from "../../../lib";
import { useToolText } from "../../../i18n";
import { useExportHar, useImportHar } from "../api/harWrites";
import { harExportScope } from "../harScope";

export interface HarDrawerProps {
  query: string;
  ids?: string[] | null;
  onClose: () => void;
  onImported?: () => void;
}

export function HarDrawer({ query, ids, onClose, onImported }: HarDrawerProps) {
  const [importPath, setImportPath] = useState("");
  const [exportPath, setExportPath] = useState("");
  const [result, setResult] = useState<ResultMessage | null>(null);
  const importHar = useImportHar();
  const exportHar = useExportHar();
  const tx = useToolText();
  const running = importHar.isPending || exportHar.isPending;

  // The path check runs before any command; the backend checks it again.
  const checked = (text: string): string | null => {
    const path = text.trim();
    const refusal = checkFilePath(path);
    if (refusal) {
      setResult({ ok: false, message: refusal });
      return null;
    }
    return path;
  };
  const runImport = () => {
    const path = checked(importPath);
    if (path === null) return;
    setResult(null);
    importHar.mutate(path, {
      onSuccess: (reply) => {
        setResult(importResultMessage(reply));
        trackFeature("har", { entry: "import", result: "success" });
        onImported?.();
      },
      onError: (error) => {
        trackFeature("har", { entry: "import", result: "error" });
        setResult(failureResultMessage(error));
      },
    });
  };
  const runExport = () => {
    const path = checked(exportPath);
    if (path === null) return;
    if (ids && ids.length === 0) {
      setResult({ ok: false, message: "No sessions to export. Select a request first." });
      return;
    }
    setResult(null);
    exportHar.mutate(ids ? { path, ids } : { path, query }, {
      onSuccess: (reply) => {
        setResult(exportResultMessage(reply));
        trackFeature("har", { entry: ids ? "export-selected" : "export", result: "success" });
      },
      onError: (error) => {
        trackFeature("har", { entry: "export", result: "error" });
        setResult(failureResultMessage(error));
      },
    });
  };

  return (
    <ToolDrawer title="HAR" closeLabel="Close HAR" onClose={onClose}>
      <div className="form">
        {ids ? null : (
          <HarPathField
            label="Import file"
            hint="absolute path, appended to this session"
            name="HAR import path"
            value={importPath}
            placeholder="/Users/you/Downloads/session.har"
            onChange={setImportPath}
            disabled={running}
            onRun={runImport}
            icon={<FileUp size={14} aria-hidden="true" />}
            action={importHar.isPending ? tx("Importing…") : "Import"}
          />
        )}
        <HarPathField
          label="Export file"
          hint={`absolute path, ${harExportScope(ids, query)}`}
          name="HAR export path"
          value={exportPath}
          placeholder="/Users/you/Downloads/brelvo.har"
          onChange={setExportPath}
          disabled={running}
          onRun={runExport}
          icon={<Download size={14} aria-hidden="true" />}
          action={exportHar.isPending ? tx("Exporting…") : "Export"}
        />
        {result ? (
          <p className={result.ok ? "har-status" : "bp-error"} role={result.ok ? "status" : "alert"}>
            {tx(result.message)}
          </p>
        ) : null}
      </div>
    </ToolDrawer>
  );
}

// One typed path with the button that acts on it.
function HarPathField(props: {
  label: string;
  hint: string;
  name: string;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
  disabled: boolean;
  onRun: () => void;
  icon: ReactNode;
  action: string;
}) {
  const tx = useToolText();
  return (
    <label>
      <span>
        {props.label} <small>{tx(props.hint)}</small>
      </span>
      <input
        value={props.value}
        placeholder={props.placeholder}
        spellCheck={false}
        aria-label={props.name}
        title={props.name}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <button type="button" className="primary" disabled={props.disabled} onClick={props.onRun}>
        {props.icon} {props.action}
      </button>
    </label>
  );
}
