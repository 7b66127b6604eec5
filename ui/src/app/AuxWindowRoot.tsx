// The root view of the two auxiliary windows: the software update view in
// "updater", the preferences in any other. Both stay in step with the other
// windows through local storage.
import { useCallback, useEffect, useState } from "react";
import { backend, CONFIGURE_SYSTEM_PROXY_KEY } from "../backend";
import { appWindow } from "../shell";
import { changeConfigureSystemProxy } from "./systemProxySwitch";
import { PreferencesPlaceholder, SoftwareUpdatePlaceholder } from "./placeholders";

const PREFERENCES_KEY = "brelvo-preferences";

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function readAutoCheck(): boolean {
  try {
    const prefs = JSON.parse(readLocal(PREFERENCES_KEY) ?? "{}") as { autoCheckUpdates?: unknown } | null;
    return prefs?.autoCheckUpdates !== false;
  } catch {
    return true;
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

export function auxWindowTitle(kind: string, text: (key: "preferences" | "softwareUpdate") => string): string {
  return `${text(kind === "settings" ? "preferences" : "softwareUpdate")} — Brelvo`;
}

const ENGLISH = { preferences: "Preferences", softwareUpdate: "Software update" } as const;

export function AuxWindowRoot({ kind }: { kind: string }) {
  const [autoCheck, setAutoCheck] = useState(readAutoCheck);
  const [configureSystemProxy, setConfigureSystemProxy] = useState(readConfigureSystemProxy);

  useEffect(() => {
    const sync = () => {
      setAutoCheck(readAutoCheck());
      setConfigureSystemProxy(readConfigureSystemProxy());
    };
    sync();
    window.addEventListener("storage", sync);
    return () => window.removeEventListener("storage", sync);
  }, []);

  useEffect(() => {
    void appWindow.setTitle(auxWindowTitle(kind, (key) => ENGLISH[key])).catch(() => {});
  }, [kind]);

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
