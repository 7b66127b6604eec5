// The capture strip: the capture button and the No Caching and Passthrough
// switches, each with a popover that edits its scope.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Play, RefreshCw, Settings, ShieldOff, Square, X } from "lucide-react";
import { type NoCachingConfig, type PassthroughConfig } from "../../../backend";
import { useOptionalI18n as useI18n } from "../../../i18n/optional";

export type CaptureStripProps = {
  running: boolean;
  busy: boolean;
  onToggleCapture: () => void;
  noCaching: NoCachingConfig;
  passthrough: PassthroughConfig;
  onNoCachingToggle: () => void;
  onNoCachingScope: (mode: "all" | "only", domains: string[]) => void;
  onPassthroughToggle: () => void;
  onPassthroughScope: (domains: string[]) => void;
};

export function domainLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);
}

function noCachingTitle(cfg: NoCachingConfig): string {
  if (!cfg.enabled)
    return "Enable No Caching: strip condition headers upstream so servers return fresh 200s instead of 304";
  if (cfg.mode === "only") {
    const list = cfg.domains.length ? cfg.domains.join(", ") : "(empty list — nothing affected)";
    return `No Caching is on for: ${list}. Condition headers are stripped upstream so servers return fresh 200s`;
  }
  return "No Caching is on for all hosts: condition headers (If-None-Match / If-Modified-Since / …) are stripped upstream so servers return fresh 200s instead of 304";
}

function passthroughTitle(cfg: PassthroughConfig): string {
  if (cfg.domains.length === 0) return "Passthrough is disabled — add at least one domain first";
  if (cfg.enabled)
    return "Passthrough is on: whitelisted CONNECT tunnels are relayed undecrypted (rules / breakpoints / inspector all ineffective)";
  return "Enable Passthrough: relay whitelisted CONNECT tunnels undecrypted";
}

// Closes a popover on a press outside it (the edit button closes it itself)
// and on Escape anywhere, without stopping the key.
function usePopoverDismiss(
  open: boolean,
  popRef: RefObject<HTMLDivElement | null>,
  buttonRef: RefObject<HTMLButtonElement | null>,
  close: () => void,
) {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (popRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, popRef, buttonRef]);
}

function PopActions({ onSave, onClose }: { onSave: () => void; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <div className="passthrough-pop-actions">
      <button type="button" className="no-caching" onClick={onSave}>
        {t("save")}
      </button>
      <button type="button" className="icon" aria-label={t("close")} title={t("close")} onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}

function NoCachingPopover(props: {
  cfg: NoCachingConfig;
  popRef: RefObject<HTMLDivElement | null>;
  onSave: (mode: "all" | "only", domains: string[]) => void;
  onClose: () => void;
}) {
  const { t, localized } = useI18n();
  const [text, setText] = useState(props.cfg.domains.join("\n"));
  const [only, setOnly] = useState(props.cfg.mode === "only");
  return (
    <div
      className="passthrough-pop"
      role="dialog"
      aria-label={t("noCachingScope")}
      ref={props.popRef}
      data-localized={localized}
    >
      <p>
        <b>{t("noCachingScope")}</b> · {props.cfg.enabled ? t("on") : t("off")}
      </p>
      <p className="passthrough-warn">{t("noCachingSummary")}</p>
      <details className="passthrough-help">
        <summary>{t("cachingDetails")}</summary>
        <p>{t("noCachingWarning")}</p>
      </details>
      <div className="no-caching-mode" role="radiogroup" aria-label={t("noCachingScope")}>
        <label className={only ? "" : "active"}>
          <input type="radio" name="no-caching-mode" checked={!only} onChange={() => setOnly(false)} />
          {t("allDomains")}
        </label>
        <label className={only ? "active" : ""}>
          <input type="radio" name="no-caching-mode" checked={only} onChange={() => setOnly(true)} />
          {t("selectedDomains")}
        </label>
      </div>
      {only ? (
        <textarea
          rows={4}
          value={text}
          placeholder={t("domainsPlaceholder")}
          aria-label={t("domainsOnePerLine")}
          onChange={(e) => setText(e.target.value)}
        />
      ) : (
        <p className="passthrough-alpn">{t("allDomainsHelp")}</p>
      )}
      <PopActions onSave={() => props.onSave(only ? "only" : "all", domainLines(text))} onClose={props.onClose} />
    </div>
  );
}

function PassthroughPopover(props: {
  cfg: PassthroughConfig;
  popRef: RefObject<HTMLDivElement | null>;
  onSave: (domains: string[]) => void;
  onClose: () => void;
}) {
  const { t, localized } = useI18n();
  const [text, setText] = useState(props.cfg.domains.join("\n"));
  return (
    <div
      className="passthrough-pop"
      role="dialog"
      aria-label={t("passthroughDomains")}
      ref={props.popRef}
      data-localized={localized}
    >
      <p>
        <b>{t("passthroughWhitelist")}</b> · {props.cfg.enabled ? t("on") : t("off")}
      </p>
      <p className="passthrough-warn">{t("passthroughWarning")}</p>
      <p className="passthrough-alpn">{t("passthroughAlpn")}</p>
      <textarea
        rows={4}
        value={text}
        placeholder={t("domainsPlaceholder")}
        aria-label={t("domainsOnePerLine")}
        onChange={(e) => setText(e.target.value)}
      />
      <PopActions onSave={() => props.onSave(domainLines(text))} onClose={props.onClose} />
    </div>
  );
}

function SwitchGroup(props: {
  pressed: boolean;
  disabled?: boolean;
  title: string;
  icon: ReactNode;
  text: string;
  onToggle: () => void;
  editLabel: string;
  renderPopover: (popRef: RefObject<HTMLDivElement | null>, close: () => void) => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const popRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const close = () => setOpen(false);
  usePopoverDismiss(open, popRef, buttonRef, close);
  return (
    <div className="passthrough-wrap">
      <button
        type="button"
        className="no-caching"
        aria-pressed={props.pressed}
        disabled={props.disabled}
        title={props.title}
        style={{ fontWeight: props.pressed ? 700 : 400 }}
        onClick={props.onToggle}
      >
        {props.icon}
        {props.text}
      </button>
      <button
        type="button"
        ref={buttonRef}
        className="icon passthrough-edit"
        title={props.editLabel}
        aria-label={props.editLabel}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Settings size={14} />
      </button>
      {open ? props.renderPopover(popRef, close) : null}
    </div>
  );
}

export function CaptureStrip(props: CaptureStripProps) {
  const { t, localized } = useI18n();
  const { running, busy } = props;
  return (
    <div className="capture" data-drag-region="">
      {running ? <span className="live" /> : null}
      <button
        type="button"
        className={running ? "stop" : "start"}
        disabled={busy}
        onClick={props.onToggleCapture}
        data-localized={localized}
      >
        {running ? <Square size={14} /> : <Play size={14} />}
        {busy ? t("working") : running ? t("stop") : t("start")}
      </button>
      <SwitchGroup
        pressed={props.noCaching.enabled}
        title={noCachingTitle(props.noCaching)}
        icon={<RefreshCw size={14} />}
        text="No Caching"
        onToggle={props.onNoCachingToggle}
        editLabel="Edit No Caching scope"
        renderPopover={(popRef, close) => (
          <NoCachingPopover
            cfg={props.noCaching}
            popRef={popRef}
            onClose={close}
            onSave={(mode, domains) => {
              props.onNoCachingScope(mode, domains);
              close();
            }}
          />
        )}
      />
      <SwitchGroup
        pressed={props.passthrough.enabled}
        disabled={props.passthrough.domains.length === 0}
        title={passthroughTitle(props.passthrough)}
        icon={<ShieldOff size={14} />}
        text="Tunnel"
        onToggle={props.onPassthroughToggle}
        editLabel="Edit Passthrough domains"
        renderPopover={(popRef, close) => (
          <PassthroughPopover
            cfg={props.passthrough}
            popRef={popRef}
            onClose={close}
            onSave={(domains) => {
              props.onPassthroughScope(domains);
              close();
            }}
          />
        )}
      />
    </div>
  );
}
