// The preferences window: five sections of cards whose choices take effect
// at once. It edits this window's copy of the preferences record (the other
// windows follow through the storage event), the interface language, the
// automatic system proxy, and shows the proxy helper's approval, the
// diagnostic log and the database's size.
import { Brush, LockKeyhole, Settings, SlidersHorizontal, Wrench, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { setAnalyticsEnabled, trackFeature } from "../../../backend";
import { useI18n, type I18nKey } from "../../../i18n";
import { applyPreferences, loadPreferences, writePreference, type Preferences } from "../../../prefs";
import { WindowControls } from "../../../lib";
import { appWindow } from "../../../shell";
import { useLoadedState, databaseStatsQuery, diagnosticLogStatusQuery, helperStatusQuery } from "../api/stateQueries";
import { failureText } from "../preferenceTexts";
import { AdvancedSection, ToolsSection } from "./InfoSections";
import { AppearanceSection } from "./AppearanceSection";
import { GeneralSection } from "./GeneralSection";
import { PrivacySection } from "./PrivacySection";
import type { SetPreference } from "./PreferenceParts";

export interface PreferencesWindowProps {
  configureSystemProxy: boolean;
  /** Stores the choice in the backend and applies it; rejects with the failure. */
  onConfigureSystemProxyChange: (enabled: boolean) => Promise<void>;
  onAutoCheckChange: (enabled: boolean) => void;
  onClose: () => void;
  /** The brand mark's image source. */
  brandMark: string;
}

export type PreferenceSection = "general" | "appearance" | "privacy" | "tools" | "advanced";

const SECTIONS: readonly { id: PreferenceSection; label: I18nKey; Glyph: LucideIcon }[] = [
  { id: "general", label: "general", Glyph: SlidersHorizontal },
  { id: "appearance", label: "appearance", Glyph: Brush },
  { id: "privacy", label: "privacy", Glyph: LockKeyhole },
  { id: "tools", label: "tools", Glyph: Wrench },
  { id: "advanced", label: "advanced", Glyph: Settings },
];

export function PreferencesWindow({
  configureSystemProxy,
  onConfigureSystemProxyChange,
  onAutoCheckChange,
  onClose,
  brandMark,
}: PreferencesWindowProps) {
  const { t } = useI18n();
  const [section, setSection] = useState<PreferenceSection>("general");
  const [busy, setBusy] = useState(false);
  const [helperError, setHelperError] = useState("");
  const [logError, setLogError] = useState("");
  const [databaseError, setDatabaseError] = useState("");
  const [preferences, setPreferences] = useState<Preferences>(loadPreferences);
  const current = useRef(preferences);
  const busyNow = useRef(false);

  const helper = useLoadedState(helperStatusQuery);
  const log = useLoadedState(diagnosticLogStatusQuery);
  const database = useLoadedState(databaseStatsQuery);
  const { load: loadHelperState } = helper;
  const { load: loadLogStatus } = log;
  const { load: loadDatabaseStats } = database;
  const loadHelper = useCallback(
    () => loadHelperState().catch((error: unknown) => setHelperError(failureText(error))),
    [loadHelperState],
  );
  const loadLog = useCallback(
    () => loadLogStatus().catch((error: unknown) => setLogError(failureText(error))),
    [loadLogStatus],
  );
  const loadDatabase = useCallback(
    () => loadDatabaseStats().catch((error: unknown) => setDatabaseError(failureText(error))),
    [loadDatabaseStats],
  );

  // Applied once when the window opens; later writes of other windows are
  // not read back into this copy.
  useEffect(() => applyPreferences(current.current), []);

  useEffect(() => {
    void loadHelper();
    void loadLog();
    void loadDatabase();
  }, [loadHelper, loadLog, loadDatabase]);

  // Back from the system settings: an approval given there shows at once.
  useEffect(() => {
    let focused = appWindow.state()?.focused ?? false;
    return appWindow.onStateChange((state) => {
      if (state.focused && !focused) {
        void loadHelper();
        void loadDatabase();
      }
      focused = state.focused;
    });
  }, [loadHelper, loadDatabase]);

  // A write that local storage refuses changes nothing, so the control
  // stays where it was.
  const setPreference: SetPreference = useCallback((field, value) => {
    try {
      current.current = writePreference(current.current, field, value);
    } catch {
      return;
    }
    setPreferences(current.current);
  }, []);

  const changeSystemProxy = useCallback(
    async (enabled: boolean) => {
      if (busyNow.current) return;
      busyNow.current = true;
      setBusy(true);
      setHelperError("");
      try {
        await onConfigureSystemProxyChange(enabled);
      } catch (error) {
        setHelperError(failureText(error));
      }
      await loadHelper();
      busyNow.current = false;
      setBusy(false);
    },
    [onConfigureSystemProxyChange, loadHelper],
  );

  const changeAnalytics = useCallback(
    (enabled: boolean) => {
      setPreference("telemetryEnabled", enabled);
      setAnalyticsEnabled(enabled);
      trackFeature("analytics-toggle", { entry: "preferences", result: "success" });
    },
    [setPreference],
  );

  const changeAutoCheck = useCallback(
    (enabled: boolean) => {
      setPreference("autoCheckUpdates", enabled);
      onAutoCheckChange(enabled);
    },
    [setPreference, onAutoCheckChange],
  );

  const title = t(SECTIONS.find((s) => s.id === section)?.label ?? "general");
  return (
    <div
      className="scrim preferences-scrim"
      data-localized="true"
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.stopPropagation();
        onClose();
      }}
    >
      <div className="preferences-dialog" role="dialog" aria-labelledby="proxy-settings-title">
        <aside className="preferences-nav">
          <div className="preferences-window-bar" data-drag-region="">
            <WindowControls onClose={onClose} label={t("close")} />
          </div>
          <div className="preferences-brand" data-drag-region="">
            <img src={brandMark} alt="" />
            <b>Brelvo</b>
          </div>
          <nav aria-label={t("preferenceSections")}>
            {SECTIONS.map(({ id, label, Glyph }) => (
              <button
                key={id}
                type="button"
                className={id === section ? "active" : undefined}
                aria-current={id === section ? "page" : undefined}
                onClick={() => setSection(id)}
              >
                <Glyph size={16} aria-hidden="true" />
                <span>{t(label)}</span>
              </button>
            ))}
          </nav>
          <small>{t("savedOnMac")}</small>
        </aside>
        <div className="preferences-main">
          <header className="preferences-head" data-drag-region="">
            <small>{t("preferences").toLocaleUpperCase()}</small>
            <h2 id="proxy-settings-title">{title}</h2>
          </header>
          <div className="preferences-scroll">
            {section === "general" ? (
              <GeneralSection
                configureSystemProxy={configureSystemProxy}
                onConfigureSystemProxyChange={(enabled) => void changeSystemProxy(enabled)}
                busy={busy}
                helperState={typeof helper.data === "string" ? helper.data : ""}
                helperError={helperError}
                onHelperError={setHelperError}
                onRefreshHelper={() => void loadHelper()}
                autoCheckUpdates={preferences.autoCheckUpdates}
                onAutoCheckChange={changeAutoCheck}
              />
            ) : null}
            {section === "appearance" ? (
              <AppearanceSection preferences={preferences} setPreference={setPreference} />
            ) : null}
            {section === "privacy" ? (
              <PrivacySection
                telemetryEnabled={preferences.telemetryEnabled}
                onAnalyticsChange={changeAnalytics}
                logStatus={log.data}
                logError={logError}
                onLogError={setLogError}
                reloadLogStatus={loadLog}
              />
            ) : null}
            {section === "tools" ? <ToolsSection /> : null}
            {section === "advanced" ? (
              <AdvancedSection stats={database.data} databaseError={databaseError} onDatabaseError={setDatabaseError} />
            ) : null}
          </div>
        </div>
      </div>
    </div>
  );
}
