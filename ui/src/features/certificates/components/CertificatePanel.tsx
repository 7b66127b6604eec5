// The certificate panel: a dialog over the main window for the local CA:
// trust it here, export it, replace it, reset it, or read how to install
// it elsewhere. Escape or a press on the scrim closes only the panel.
import { AlertTriangle, CheckCircle2, Download, KeyRound, RotateCcw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { trackFeature } from "../../../backend";
import { useToolText } from "../../../i18n";
import { checkFilePath, WindowControls } from "../../../lib";
import { useCertificateStatus } from "../api/certificateQuery";
import { useCertificateAction, type CertificateAction } from "../api/certificateWrites";
import {
  DESKTOP_GUIDE,
  INSTALL_GUIDES,
  SUCCESS_MESSAGES,
  isGuidePanel,
  messageIsError,
  panelTitle,
  type CertificatePanelName,
  type InstallGuide,
} from "../installGuides";
import "./certificatePanel.css";

export interface CertificatePanelProps {
  panel: CertificatePanelName;
  onClose: () => void;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The two panels that take a typed path: their texts and the action the
// checked path is sent with.
const PATH_FORMS = {
  export: {
    note: "Enter an absolute destination folder. Brelvo exports the public certificate, never the CA private key.",
    label: "Destination folder",
    placeholder: "/Users/me/Desktop",
    button: "Export brelvo-ca.pem",
    action: (directory: string): CertificateAction => ({ panel: "export", directory }),
  },
  custom: {
    note: "Replace the current Brelvo public certificate with an existing PEM CA. Dynamic signing also requires its matching private key; this action imports only the public certificate.",
    label: "PEM certificate path",
    placeholder: "/absolute/path/custom-ca.pem",
    button: "Add Certificate",
    action: (path: string): CertificateAction => ({ panel: "custom", path }),
  },
} as const;

export function CertificatePanel({ panel, onClose }: CertificatePanelProps) {
  const status = useCertificateStatus();
  const action = useCertificateAction();
  const [field, setField] = useState("");
  const [message, setMessage] = useState("");
  const dialogRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const busy = action.isPending;
  const tx = useToolText();
  const title = tx(panelTitle(panel));

  useEffect(() => {
    (fieldRef.current ?? dialogRef.current)?.focus();
  }, []);

  const runAction = (request: CertificateAction) => {
    setMessage("");
    action.mutate(request, {
      onSuccess: () => {
        setMessage(SUCCESS_MESSAGES[request.panel]);
        trackFeature("certificate", { entry: request.panel, result: "success" });
      },
      onError: (error) => {
        trackFeature("certificate", { entry: request.panel, result: "error" });
        setMessage(errorMessage(error));
      },
    });
  };

  // A typed path is checked before the command is sent, and sent trimmed;
  // the backend checks it again and its own refusal is shown as it comes.
  const runWithPath = (build: (path: string) => CertificateAction) => {
    const path = field.trim();
    const refusal = checkFilePath(path);
    if (refusal) {
      setMessage(refusal);
      return;
    }
    runAction(build(path));
  };

  let body: ReactNode;
  if (isGuidePanel(panel)) {
    body = (
      <>
        <GuideSteps guide={INSTALL_GUIDES[panel]} />
        <div className="cert-path">
          <small>Certificate location</small>
          <code>{status.data ? status.data.certificatePath : tx("Generating…")}</code>
        </div>
      </>
    );
  } else if (panel === "mac") {
    const trusted = status.data?.trustedOnMac === true;
    body = (
      <>
        <div className={trusted ? "cert-state trusted" : "cert-state"}>
          {trusted ? <CheckCircle2 size={18} aria-hidden="true" /> : <AlertTriangle size={18} aria-hidden="true" />}
          <div>
            <b>
              {trusted ? tx("This computer trusts the Brelvo CA") : "Add the CA to this computer's certificate stores"}
            </b>
            <p>
              {tx(
                trusted
                  ? "Chromium trusts certificates issued by Brelvo; the steps below cover the system store and Firefox."
                  : "Brelvo adds the CA to the NSS database that Chromium reads; see the steps below for the rest.",
              )}
            </p>
          </div>
        </div>
        <GuideSteps guide={DESKTOP_GUIDE} titled />
        <p className="cert-note">
          Trust this certificate only on development devices you control. The private key stays in the local Brelvo data
          directory.
        </p>
        <button
          type="button"
          className="cert-primary"
          disabled={busy || trusted}
          onClick={() => runAction({ panel: "mac" })}
        >
          {trusted ? tx("Installed") : "Install and Trust Certificate"}
        </button>
      </>
    );
  } else if (panel === "export" || panel === "custom") {
    const form = PATH_FORMS[panel];
    body = (
      <>
        <p className="cert-note">{tx(form.note)}</p>
        <PathField ref={fieldRef} label={form.label} placeholder={form.placeholder} value={field} onChange={setField} />
        <button
          type="button"
          className="cert-primary"
          disabled={busy || field === ""}
          onClick={() => runWithPath(form.action)}
        >
          {panel === "export" ? <Download size={14} aria-hidden="true" /> : null}
          {tx(form.button)}
        </button>
      </>
    );
  } else {
    body = (
      <>
        <div className="danger-box">
          <AlertTriangle size={16} aria-hidden="true" />
          <b>A new root certificate will be created</b>
          <p>
            {tx(
              "Certificates previously issued by Brelvo will become invalid immediately. Remove the old certificate from the system store, the NSS databases and other devices manually.",
            )}
          </p>
        </div>
        <button type="button" className="cert-danger" disabled={busy} onClick={() => runAction({ panel: "reset" })}>
          <RotateCcw size={14} aria-hidden="true" /> {tx("Reset Certificates")}
        </button>
      </>
    );
  }

  return (
    <div
      className="cert-scrim scrim"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        onClose();
      }}
    >
      <div ref={dialogRef} className="cert-dialog" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
        <div className="cert-dialog-head">
          <span className="cert-emblem">
            <KeyRound size={18} aria-hidden="true" />
          </span>
          <div>
            <small>CERTIFICATE AUTHORITY</small>
            <h2>{title}</h2>
          </div>
          <WindowControls onClose={onClose} label="Close window" />
        </div>
        <div className="cert-body">{body}</div>
        {message ? (
          <p className={messageIsError(message) ? "cert-message error" : "cert-message"} role="status">
            {tx(message)}
          </p>
        ) : null}
      </div>
    </div>
  );
}

function GuideSteps({ guide, titled = false }: { guide: InstallGuide; titled?: boolean }) {
  const tx = useToolText();
  return (
    <>
      {titled ? <b className="cert-steps-title">{tx(guide.title)}</b> : null}
      <ol className="cert-steps">
        {guide.steps.map((step, index) => (
          <li key={index}>
            <span className="cert-step-number">{index + 1}</span>
            <span>{tx(step)}</span>
          </li>
        ))}
      </ol>
    </>
  );
}

interface PathFieldProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  ref: React.Ref<HTMLInputElement>;
}

function PathField({ label, placeholder, value, onChange, ref }: PathFieldProps) {
  const tx = useToolText();
  return (
    <label className="cert-field">
      <span>{tx(label)}</span>
      <input
        ref={ref}
        className="cert-input"
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
