// General: the interface language, capture with the automatic system proxy
// and its helper, the certificate note and the automatic update check.
import { useI18n, type LanguagePreference } from "../../../i18n";
import { initialStatus, useStatus } from "../../capture";
import { useOpenHelperSettings } from "../api/preferenceActions";
import { failureText, helperChipKey } from "../preferenceTexts";
import { PreferenceCard, PreferenceChoice, PreferenceRow, PreferenceToggle, StatusChip } from "./PreferenceParts";

const LANGUAGES: readonly { value: LanguagePreference; label: "followSystem" | "english" | "chinese" }[] = [
  { value: "system", label: "followSystem" },
  { value: "en", label: "english" },
  { value: "zh-CN", label: "chinese" },
];

export interface GeneralSectionProps {
  configureSystemProxy: boolean;
  onConfigureSystemProxyChange: (enabled: boolean) => void;
  busy: boolean;
  /** The helper's last known state; empty before the first answer. */
  helperState: string;
  helperError: string;
  onHelperError: (text: string) => void;
  onRefreshHelper: () => void;
  autoCheckUpdates: boolean;
  onAutoCheckChange: (enabled: boolean) => void;
}

export function GeneralSection(props: GeneralSectionProps) {
  const { t, language, setLanguage } = useI18n();
  const openSettings = useOpenHelperSettings();
  // The address the listener really has (another port than 9090 when the
  // application was started on one).
  const listener = useStatus().data ?? initialStatus;
  const chooseLanguage = (value: LanguagePreference) => {
    try {
      setLanguage(value);
    } catch {
      // Local storage refused: the language stays as it was.
    }
  };
  return (
    <>
      <PreferenceCard title={t("language")}>
        <PreferenceChoice
          title={t("applicationLanguage")}
          help={t("languageHelp")}
          value={language}
          choices={LANGUAGES.map(({ value, label }) => [value, t(label)] as const)}
          onChange={chooseLanguage}
        />
      </PreferenceCard>

      <PreferenceCard title={t("capture")}>
        <PreferenceRow title={t("listenerAddress")} help={t("listenerHelp")}>
          <code>
            {listener.host}:{listener.port}
          </code>
        </PreferenceRow>
        <PreferenceToggle
          title={t("configureProxy")}
          description={t("configureProxyHelp")}
          checked={props.configureSystemProxy}
          disabled={props.busy}
          onChange={props.onConfigureSystemProxyChange}
        />
        <PreferenceRow title={t("proxyHelper")} help={t("proxyHelperHelp")}>
          <StatusChip>{t(helperChipKey(props.busy, props.helperState))}</StatusChip>
        </PreferenceRow>
        <div className="preference-row preference-actions">
          <button
            type="button"
            disabled={props.busy}
            onClick={() =>
              openSettings.mutateAsync().catch((error: unknown) => props.onHelperError(failureText(error)))
            }
          >
            {t("proxyHelperSettings")}
          </button>
          <button type="button" disabled={props.busy} onClick={props.onRefreshHelper}>
            {t("proxyHelperRefresh")}
          </button>
        </div>
        {props.helperError ? (
          <p className="preference-note" role="alert">
            {props.helperError}
          </p>
        ) : null}
      </PreferenceCard>

      <PreferenceCard title={t("certificate")}>
        <PreferenceRow title={t("brelvoCA")} help={t("caHelp")}>
          <StatusChip>{t("managedSeparately")}</StatusChip>
        </PreferenceRow>
      </PreferenceCard>

      <PreferenceCard title={t("softwareUpdate")}>
        <PreferenceToggle
          title={t("autoCheckUpdates")}
          description={t("autoCheckUpdatesHelp")}
          checked={props.autoCheckUpdates}
          onChange={props.onAutoCheckChange}
        />
      </PreferenceCard>
    </>
  );
}
