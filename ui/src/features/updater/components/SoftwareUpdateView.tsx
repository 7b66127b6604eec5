// The updater window's only content: what the update flow is doing, the
// versions, the release notes, the download's progress and the buttons.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { AlertCircle, ArrowRight, Check, Download, Loader2, RefreshCw, RotateCw } from "lucide-react";
import { useI18n, type I18nKey } from "../../../i18n";
import { appWindow } from "../../../shell";
import { megabytes, noteBlocks, percentOf } from "../api/releaseNotes";
import { autoCheckDue, AUTO_CHECK_DELAY_MS, LAST_CHECK_KEY, UpdateFlow, type UpdateState } from "../api/updateFlow";
import { useUpdateDeps, useUpdateShellHooks, type UpdateShell } from "../api/updateDeps";

interface Look {
  title: I18nKey;
  description: I18nKey;
  primary: I18nKey | null;
  busy: boolean;
  secondary: I18nKey | null;
  hint: I18nKey | null;
}

function lookOf({ status, failedStep }: UpdateState): Look {
  const manual = "updateManualHelp" as const;
  switch (status) {
    case "idle":
      return {
        title: "updateAvailable",
        description: "updateAvailableHelp",
        primary: null,
        busy: false,
        secondary: "updateClose",
        hint: manual,
      };
    case "checking":
      return {
        title: "updateChecking",
        description: "updateCheckingHelp",
        primary: "updateChecking",
        busy: true,
        secondary: "updateClose",
        hint: manual,
      };
    case "available":
      return {
        title: "updateAvailable",
        description: "updateAvailableHelp",
        primary: "updateDownloadInstall",
        busy: false,
        secondary: "updateLater",
        hint: manual,
      };
    case "current":
      return {
        title: "updateCurrent",
        description: "updateCurrentHelp",
        primary: null,
        busy: false,
        secondary: "updateClose",
        hint: manual,
      };
    case "unconfigured":
      return {
        title: "updateNotConfigured",
        description: "updateNotConfiguredHelp",
        primary: null,
        busy: false,
        secondary: "updateClose",
        hint: null,
      };
    case "downloading":
      return {
        title: "updateDownloading",
        description: "updateAvailableHelp",
        primary: "updateDownloading",
        busy: true,
        secondary: null,
        hint: "updateKeepOpen",
      };
    case "installing":
      return {
        title: "updateInstalling",
        description: "updateAvailableHelp",
        primary: "updateInstalling",
        busy: true,
        secondary: null,
        hint: "updateKeepOpen",
      };
    case "ready":
      return {
        title: "updateInstalled",
        description: "updateRestartHelp",
        primary: "updateRestartNow",
        busy: false,
        secondary: "updateRestartLater",
        hint: "updateRestartLaterHelp",
      };
    case "restarting":
      return {
        title: "updateInstalled",
        description: "updateRestartHelp",
        primary: "updateRestarting",
        busy: true,
        secondary: null,
        hint: "updateKeepOpen",
      };
    case "error":
      if (failedStep === "check")
        return {
          title: "updateFailed",
          description: "updateCheckFailedHelp",
          primary: "updateCheckRetry",
          busy: false,
          secondary: "updateClose",
          hint: manual,
        };
      if (failedStep === "restore")
        return {
          title: "updatePaused",
          description: "updateRestoreFailedHelp",
          primary: "updateInstallRetry",
          busy: false,
          secondary: "updateClose",
          hint: manual,
        };
      if (failedStep === "restart")
        return {
          title: "updateRestartFailed",
          description: "updateRestartFailedHelp",
          primary: "updateRestartRetry",
          busy: false,
          secondary: "updateRestartLater",
          hint: "updateRestartLaterHelp",
        };
      return {
        title: "updateFailed",
        description: "updateInstallFailedHelp",
        primary: "updateInstallRetry",
        busy: false,
        secondary: "updateClose",
        hint: manual,
      };
  }
}

function Notes({ text }: { text: string }) {
  return (
    <div className="update-notes-body">
      {noteBlocks(text).map((block, i) =>
        block.kind === "heading" ? (
          <h4 key={i}>{block.text}</h4>
        ) : block.kind === "list" ? (
          <ul key={i}>
            {block.items.map((item, j) => (
              <li key={j}>{item}</li>
            ))}
          </ul>
        ) : (
          <p key={i}>{block.text}</p>
        ),
      )}
    </div>
  );
}

function releaseDate(date: string | null, locale: string): string | null {
  if (!date) return null;
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return null;
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" }).format(parsed);
}

export interface SoftwareUpdateViewProps {
  /** Whether the automatic check and the banner value are on. */
  autoCheck?: boolean;
  /** The brand mark's image source. */
  brandMark: string;
  shell: UpdateShell;
}

export function SoftwareUpdateView({ autoCheck = true, brandMark, shell }: SoftwareUpdateViewProps) {
  const { t, locale } = useI18n();
  const deps = useUpdateDeps(shell);
  const flow = useMemo(() => new UpdateFlow(deps, autoCheck), [deps]); // eslint-disable-line react-hooks/exhaustive-deps
  const state = useSyncExternalStore(flow.subscribe, flow.snapshot);
  useEffect(() => {
    flow.attach();
    return () => flow.dispose();
  }, [flow]);
  useEffect(() => flow.setAutoCheck(autoCheck), [flow, autoCheck]);
  useUpdateShellHooks(flow);

  // The automatic check, at most once a day while an update has been found.
  useEffect(() => {
    if (!autoCheck || !deps.inShell) return;
    if (!autoCheckDue(deps.storage?.getItem(LAST_CHECK_KEY) ?? null, deps.now())) return;
    const timer = setTimeout(() => void flow.check(), AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [flow, autoCheck, deps]);

  const look = lookOf(state);
  const { status, failedStep, update } = state;
  const showNew =
    update !== null && status !== "checking" && status !== "current" && !(status === "error" && failedStep === "check");
  const installed = status === "ready" || status === "restarting" || (status === "error" && failedStep === "restart");
  const percent = percentOf(state.downloaded, state.total);
  const knownTotal = state.total > 0;
  const date = state.releases.length < 2 ? releaseDate(update?.date ?? null, locale) : null;
  const close = () => {
    if (flow.mayClose()) void appWindow.hide().catch(() => {});
  };
  const primary = () => {
    if (status === "available") void flow.install(true);
    else if (status === "ready") void flow.restart();
    else if (status === "error") void flow.retry();
  };
  const primaryIcon = look.busy ? (
    <Loader2 size={14} className="spin" />
  ) : status === "available" ? (
    <Download size={14} />
  ) : status === "ready" ? (
    <RotateCw size={14} />
  ) : (
    <RefreshCw size={14} />
  );

  return (
    <div className="update-overlay" data-localized="true">
      <section
        className="update-dialog"
        role="dialog"
        aria-labelledby="update-title"
        aria-describedby="update-description"
      >
        <header className="update-dialog-header" data-drag-region="">
          <div className="update-brand">
            <img src={brandMark} alt="" />
            <strong>Brelvo</strong>
            <span>{t("softwareUpdate")}</span>
          </div>
        </header>
        <div className="update-content">
          <div className="update-heading" aria-live="polite">
            <h2 id="update-title">{t(look.title)}</h2>
            <p id="update-description">{t(look.description)}</p>
          </div>
          <div className="update-version-card">
            <div>
              <span>{t("updateCurrentVersion")}</span>
              <strong>v{state.currentVersion}</strong>
            </div>
            {showNew && update && (
              <>
                <ArrowRight size={16} aria-hidden="true" />
                <div>
                  <span>{t(installed ? "updateInstalledVersion" : "updateNewVersion")}</span>
                  <strong>v{update.version}</strong>
                </div>
              </>
            )}
            {status === "current" && (
              <span className="update-version-badge">
                <Check size={12} aria-hidden="true" />
                {t("updateLatest")}
              </span>
            )}
          </div>
          {showNew && update && (
            <div className="update-notes" tabIndex={0}>
              <h3>{t("updateReleaseNotes")}</h3>
              {date && <time>{date}</time>}
              {state.releases.length > 0 ? (
                state.releases.map((release) => (
                  <div key={release.version}>
                    <div className="update-release-version">v{release.version}</div>
                    <Notes text={release.body} />
                  </div>
                ))
              ) : update.body && update.body.trim() !== "" ? (
                <Notes text={update.body} />
              ) : (
                <p className="update-notes-empty">{t("updateNoNotes")}</p>
              )}
            </div>
          )}
          {(status === "downloading" || status === "installing") && (
            <div className="update-transfer">
              <div>
                <span>{t(status === "installing" ? "updateInstallingHelp" : "updateDownloading")}</span>
                {status === "downloading" && <span>{knownTotal ? `${percent}%` : t("updateUnknownSize")}</span>}
              </div>
              <div
                className={`update-progress${!knownTotal || status === "installing" ? " indeterminate" : ""}`}
                role="progressbar"
                aria-label={t(status === "installing" ? "updateInstalling" : "updateDownloading")}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={status === "downloading" && knownTotal ? percent : undefined}
              >
                <span style={status === "downloading" && knownTotal ? { width: `${percent}%` } : undefined} />
              </div>
              {status === "downloading" && (
                <div>
                  {knownTotal
                    ? `${megabytes(state.downloaded)} / ${megabytes(state.total)} MB`
                    : t("updateDownloadedBytes", { size: megabytes(state.downloaded) })}
                </div>
              )}
            </div>
          )}
          {status === "error" && (
            <div className="update-error-panel" role="alert">
              <AlertCircle size={16} aria-hidden="true" />
              <strong>{t("updateErrorDetails")}</strong>
              <p>{state.errorMessage}</p>
            </div>
          )}
        </div>
        <footer className="update-dialog-footer">
          <p className="update-footer-hint">{look.hint ? t(look.hint) : null}</p>
          <div className="update-actions">
            {look.secondary && (
              <button type="button" className="update-secondary" onClick={close}>
                {t(look.secondary)}
              </button>
            )}
            {look.primary && (
              <button type="button" className="update-primary" disabled={look.busy} onClick={primary}>
                {primaryIcon}
                {t(look.primary)}
              </button>
            )}
          </div>
        </footer>
      </section>
    </div>
  );
}
