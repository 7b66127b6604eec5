// The root view of the two auxiliary windows: the software update view in
// "updater", the preferences in any other. Both stay in step with the other
// windows through local storage.
import { useCallback, useEffect, useState } from "react";
import { backend, CONFIGURE_SYSTEM_PROXY_KEY } from "../backend";
import { auxWindowTitle, useI18n } from "../i18n";
import { loadPreferences, watchPreferences } from "../prefs";
import { appWindow } from "../shell";
import { changeConfigureSystemProxy } from "../features/capture";
import { PreferencesPlaceholder, SoftwareUpdatePlaceholder } from "./placeholders";

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function readConfigureSystemProxy(): boolean {
  return readLocal(CONFIGURE_SYSTEM_PROXY_KEY) === "true";
}

function localStorageOrNull(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function AuxWindowRoot({ kind }: { kind: string }) {
  const { locale } = useI18n();
  const [autoCheck, setAutoCheck] = useState(() => loadPreferences().autoCheckUpdates);
  const [configureSystemProxy, setConfigureSystemProxy] = useState(readConfigureSystemProxy);

  // Applies the stored preferences now, on every storage change made by
  // another window, and on a system colour change while the theme follows it.
  useEffect(
    () =>
      watchPreferences(
        (preferences) => {
          setAutoCheck(preferences.autoCheckUpdates);
          setConfigureSystemProxy(readConfigureSystemProxy());
        },
        { anyStorageKey: true },
      ),
    [],
  );

  useEffect(() => {
    void appWindow.setTitle(auxWindowTitle(kind, locale)).catch(() => {});
  }, [kind, locale]);

  useEffect(() => {
    if (kind !== "settings") return;
    return appWindow.onCloseRequested(() => void appWindow.hide().catch(() => {}));
  }, [kind]);

  const onConfigureSystemProxyChange = useCallback(
    (enabled: boolean) => changeConfigureSystemProxy(enabled, backend, localStorageOrNull(), setConfigureSystemProxy),
    [],
  );
  const onClose = useCallback(() => void appWindow.hide().catch(() => {}), []);

  if (kind === "updater") return <SoftwareUpdatePlaceholder autoCheck={autoCheck} />;
  return (
    <PreferencesPlaceholder
      configureSystemProxy={configureSystemProxy}
      onConfigureSystemProxyChange={onConfigureSystemProxyChange}
      onAutoCheckChange={setAutoCheck}
      onClose={onClose}
    />
  );
}
