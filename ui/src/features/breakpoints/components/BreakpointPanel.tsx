// The floating panel of paused exchanges, one card per pause, oldest first.
import { AlertTriangle } from "lucide-react";
import { useState } from "react";
import { backend, trackError } from "../../../backend";
import type { BreakpointHit } from "../../../backend/types";
import { clientNameFromUserAgent, formatHeaderText, formatRemaining } from "../../../lib";
import { capturedData, useToolText } from "../../../i18n";
import { useBreakpointAction, type BreakpointAction } from "../api/breakpointWrites";
import { useBreakpoints } from "../api/breakpointsQuery";
import { buildBreakpointEdit, type BreakpointFields } from "../breakpointEdit";
import "./breakpointPanel.css";

const errorText = (error: unknown) => (typeof error === "string" ? error : String(error));

export function BreakpointCard({ hit }: { hit: BreakpointHit }) {
  const [open, setOpen] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  const [fields, setFields] = useState<BreakpointFields>(() => ({
    method: hit.method,
    url: hit.url,
    status: hit.status === null ? "200" : String(hit.status),
    headers: "",
    body: "",
  }));
  const action = useBreakpointAction();
  const tx = useToolText();
  const busy = action.isPending;
  const isRequest = hit.stage === "request";

  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (!opening) return;
    backend.breakpoint(hit.id).then(
      (detail) => {
        setFields({
          method: detail.method,
          url: detail.url,
          status: detail.status === null ? "200" : String(detail.status),
          headers: formatHeaderText(detail.headers ?? []),
          body: detail.body ?? "",
        });
        setLoaded(true);
      },
      () => undefined,
    );
  };
  const perform = (next: BreakpointAction) => {
    setError("");
    action.mutate(next, {
      onError: (failure) => {
        trackError("breakpoint-action", failure, { result: "error" });
        setError(errorText(failure));
      },
    });
  };
  const apply = () => {
    const built = buildBreakpointEdit(hit.stage, fields, loaded);
    if ("error" in built) {
      setError(built.error);
      return;
    }
    perform({ kind: "apply", id: hit.id, edit: built.edit });
  };
  const field = (key: keyof BreakpointFields) => ({
    value: fields[key],
    spellCheck: false,
    onChange: (e: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) =>
      setFields((current) => ({ ...current, [key]: e.target.value })),
  });

  return (
    <article className={`breakpoint-card ${hit.stage}`}>
      <div className="bp-card-head">
        <span className={`bp-stage ${hit.stage}`}>{isRequest ? "Request" : "Response"}</span>
        <span className={`method ${hit.method.toLowerCase()}`} {...capturedData}>
          {hit.method}
        </span>
        <span className="bp-countdown" title="Time left before Brelvo forwards the original message">
          {formatRemaining(hit.remainingMs)}
        </span>
      </div>
      <div className="bp-url" title={hit.url} {...capturedData}>
        {hit.url}
      </div>
      <div className="bp-meta">
        <span {...capturedData}>{clientNameFromUserAgent(hit.userAgent)}</span>
        {" · "}
        {hit.ruleName ? <span {...capturedData}>{hit.ruleName}</span> : "Breakpoint"}
        {isRequest ? null : ` · ${hit.status === null ? "—" : String(hit.status)}`}
      </div>
      <div className="bp-actions">
        <button
          type="button"
          className="bp-continue"
          disabled={busy}
          onClick={() => perform({ kind: "continue", id: hit.id })}
        >
          Continue
        </button>
        <button type="button" className="bp-apply" disabled={busy} onClick={apply}>
          {tx("Apply & Continue")}
        </button>
        <button
          type="button"
          className="bp-abort"
          disabled={busy}
          onClick={() => perform({ kind: "abort", id: hit.id })}
        >
          Abort
        </button>
        <button type="button" className="bp-toggle" aria-expanded={open} onClick={toggle}>
          {open ? tx("Hide fields") : "Edit"}
        </button>
      </div>
      {open ? (
        <div className="bp-form">
          {isRequest ? (
            <label>
              <span>Method</span>
              <input {...field("method")} />
            </label>
          ) : (
            <label>
              <span>Status</span>
              <input inputMode="numeric" {...field("status")} />
            </label>
          )}
          <label>
            <span>URL</span>
            {isRequest ? (
              <input {...field("url")} />
            ) : (
              <input {...field("url")} readOnly title="A response breakpoint cannot change the request URL" />
            )}
          </label>
          <label>
            <span>
              Headers <small>one per line, Name: value</small>
            </span>
            <textarea rows={5} {...field("headers")} />
          </label>
          <label>
            <span>Body</span>
            <textarea rows={6} {...field("body")} />
          </label>
          <p className="bp-hint">Content-Length is recalculated from the edited body when you apply.</p>
        </div>
      ) : null}
      {error ? (
        <p className="bp-error" role="alert">
          {tx(error)}
        </p>
      ) : null}
    </article>
  );
}

export function BreakpointPanel() {
  const hits = useBreakpoints().data ?? [];
  const tx = useToolText();
  if (hits.length === 0) return null;
  return (
    <section className="breakpoint-panel" aria-label="Waiting breakpoints">
      <div className="bp-head">
        <AlertTriangle size={14} aria-hidden="true" />
        <b>{tx(`${hits.length} paused`)}</b>
        <span>Continue, edit, or abort before the timeout forwards the original message.</span>
      </div>
      <div className="bp-list">
        {hits.map((hit) => (
          <BreakpointCard key={hit.id} hit={hit} />
        ))}
      </div>
    </section>
  );
}
