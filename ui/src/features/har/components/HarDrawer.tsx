// The HAR drawer: import a HAR file into the captured traffic, or export
// traffic (the current filter, or chosen sessions) to one, by typed path.
import { Download, FileUp } from "lucide-react";
import { useState } from "react";
import { trackFeature } from "../../../backend";
import {
  checkFilePath,
  exportResultMessage,
  failureResultMessage,
  importResultMessage,
  ToolDrawer,
  type ResultMessage,
} from "../../../lib";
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
          <label>
            <span>
              Import file <small>absolute path, appended to this session</small>
            </span>
            <input
              value={importPath}
              placeholder="/Users/you/Downloads/session.har"
              spellCheck={false}
              aria-label="HAR import path"
              title="HAR import path"
              onChange={(e) => setImportPath(e.target.value)}
            />
            <button type="button" className="primary" disabled={running} onClick={runImport}>
              <FileUp size={14} aria-hidden="true" /> {importHar.isPending ? "Importing…" : "Import"}
            </button>
          </label>
        )}
        <label>
          <span>
            Export file <small>{`absolute path, ${harExportScope(ids, query)}`}</small>
          </span>
          <input
            value={exportPath}
            placeholder="/Users/you/Downloads/brelvo.har"
            spellCheck={false}
            aria-label="HAR export path"
            title="HAR export path"
            onChange={(e) => setExportPath(e.target.value)}
          />
          <button type="button" className="primary" disabled={running} onClick={runExport}>
            <Download size={14} aria-hidden="true" /> {exportHar.isPending ? "Exporting…" : "Export"}
          </button>
        </label>
        {result ? (
          <p className={result.ok ? "har-status" : "bp-error"} role={result.ok ? "status" : "alert"}>
            {result.message}
          </p>
        ) : null}
      </div>
    </ToolDrawer>
  );
}
