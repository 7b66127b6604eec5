// Tools and Advanced: rows that inform, and the database's size with
// Optimize storage.
import type { DatabaseStats } from "../../../backend";
import { useI18n } from "../../../i18n";
import { useCompactDatabase, useCompacting } from "../api/preferenceActions";
import { databaseSizeVars, failureText, joinedHelp } from "../preferenceTexts";
import { PreferenceCard, PreferenceRow, StatusChip } from "./PreferenceParts";

export function ToolsSection() {
  const { t } = useI18n();
  return (
    <PreferenceCard title={t("copyRepeat")}>
      <PreferenceRow title={t("commandFormat")} help={t("commandHelp")}>
        <StatusChip>cURL</StatusChip>
      </PreferenceRow>
      <PreferenceRow title={t("repeatRequests")} help={t("repeatHelp")}>
        <StatusChip>{t("originalRequest")}</StatusChip>
      </PreferenceRow>
    </PreferenceCard>
  );
}

export interface AdvancedSectionProps {
  stats: DatabaseStats | undefined;
  databaseError: string;
  onDatabaseError: (text: string) => void;
}

export function AdvancedSection({ stats, databaseError, onDatabaseError }: AdvancedSectionProps) {
  const { t } = useI18n();
  const compact = useCompactDatabase();
  const optimizing = useCompacting();
  const help = joinedHelp(
    t("databaseStorageHelp"),
    stats ? t("databaseSize", databaseSizeVars(stats)) : null,
    databaseError,
  );
  return (
    <>
      <PreferenceCard title={t("systemProxy")}>
        <PreferenceRow title={t("proxyLifecycle")} help={t("proxyLifecycleHelp")}>
          <StatusChip>{t("manualRestore")}</StatusChip>
        </PreferenceRow>
      </PreferenceCard>

      <PreferenceCard title={t("databaseStorage")}>
        <PreferenceRow title={t("databaseStorage")} help={help}>
          <button
            type="button"
            disabled={optimizing}
            onClick={() => {
              onDatabaseError("");
              compact.mutateAsync().catch((error: unknown) => onDatabaseError(failureText(error)));
            }}
          >
            {optimizing ? t("optimizingStorage") : t("optimizeStorage")}
          </button>
        </PreferenceRow>
      </PreferenceCard>

      <PreferenceCard title={t("trafficManagement")}>
        <PreferenceRow title={t("requestRetention")} help={t("retentionHelp")}>
          <StatusChip>{t("manual")}</StatusChip>
        </PreferenceRow>
        <PreferenceRow title={t("protocolSupport")} help={t("protocolHelp")}>
          <StatusChip>{t("enabled")}</StatusChip>
        </PreferenceRow>
      </PreferenceCard>
    </>
  );
}
