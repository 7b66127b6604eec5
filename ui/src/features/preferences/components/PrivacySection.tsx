// Privacy: analytics consent and the local diagnostic log (its size, Show
// in Finder and Clear logs), and the note that traffic stays local.
import { LockKeyhole } from "lucide-react";
import type { DiagnosticLogStatus } from "../../../backend";
import { useI18n } from "../../../i18n";
import { useClearLogs, useRevealLogs } from "../api/preferenceActions";
import { failureText, joinedHelp, logFilesVars } from "../preferenceTexts";
import { PreferenceCard, PreferenceRow, PreferenceToggle } from "./PreferenceParts";

export interface PrivacySectionProps {
  telemetryEnabled: boolean;
  onAnalyticsChange: (enabled: boolean) => void;
  logStatus: DiagnosticLogStatus | undefined;
  logError: string;
  onLogError: (text: string) => void;
  reloadLogStatus: () => Promise<unknown>;
}

export function PrivacySection(props: PrivacySectionProps) {
  const { t } = useI18n();
  const reveal = useRevealLogs();
  const clear = useClearLogs();
  const failed = (error: unknown) => props.onLogError(failureText(error));
  const help = joinedHelp(
    t("localLogsHelp"),
    props.logStatus ? t("logFiles", logFilesVars(props.logStatus)) : null,
    props.logError,
  );
  return (
    <>
      <PreferenceCard title={t("diagnostics")}>
        <PreferenceToggle
          title={t("analytics")}
          description={t("analyticsHelp")}
          checked={props.telemetryEnabled}
          onChange={props.onAnalyticsChange}
        />
        <PreferenceRow title={t("localLogs")} help={help}>
          <div className="diagnostic-actions">
            <button
              type="button"
              onClick={() => {
                props.onLogError("");
                reveal.mutateAsync().catch(failed);
              }}
            >
              {t("revealLogs")}
            </button>
            <button
              type="button"
              onClick={() => {
                props.onLogError("");
                clear.mutateAsync().then(() => props.reloadLogStatus(), failed);
              }}
            >
              {t("clearLogs")}
            </button>
          </div>
        </PreferenceRow>
      </PreferenceCard>

      <PreferenceCard title={t("capturedData")}>
        <PreferenceRow title={t("trafficLocal")} help={t("trafficLocalHelp")}>
          <LockKeyhole className="preference-symbol" size={18} aria-hidden="true" />
        </PreferenceRow>
      </PreferenceCard>
    </>
  );
}
