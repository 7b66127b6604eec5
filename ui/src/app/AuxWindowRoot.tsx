// The root view of the two auxiliary windows: the software update view in
// "updater", the preferences in any other. Both stay in step with the other
// windows through local storage.
import { useCallback, useEffect, useState } from "react";
import { CONFIGURE_SYSTEM_PROXY_KEY } from "../backend";
import { auxWindowTitle, useI18n } from "../i18n";
import { loadPreferences, watchPreferences } from "../prefs";
import { appWindow } from "../shell";
import { useConfigureSystemProxySwitch } from "../features/capture";
import { PreferencesWindow } from "../features/preferences";
import { SoftwareUpdateView, type UpdateShell } from "../features/updater";
import { brandMarkSrc } from "./glyphs";
import { loadProcess, loadUpdater } from "./onDemand";

// The updater window's way to the shell's updater and relaunch.
const updateShell: UpdateShell = {
  check: async (timeout) => (await loadUpdater()).check({ timeout }),
  relaunch: async () => (await loadProcess()).relaunch(),
};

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

  const [storage] = useState(localStorageOrNull);
  const onConfigureSystemProxyChange = useConfigureSystemProxySwitch(storage, setConfigureSystemProxy);
  const onClose = useCallback(() => void appWindow.hide().catch(() => {}), []);

  if (kind === "updater")
    return <SoftwareUpdateView autoCheck={autoCheck} brandMark={brandMarkSrc} shell={updateShell} />;
  return (
    <PreferencesWindow
      configureSystemProxy={configureSystemProxy}
      onConfigureSystemProxyChange={onConfigureSystemProxyChange}
      onAutoCheckChange={setAutoCheck}
      onClose={onClose}
      brandMark={brandMarkSrc}
    />
  );
}
