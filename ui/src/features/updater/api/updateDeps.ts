// What the update flow needs of the page: the shell's updater and process
// interfaces (loaded on first use), the backend, local storage, analytics,
// and the updater window's menu event, version and close requests.
import { useEffect, useMemo, useRef } from "react";
import { queryOptions, useQueryClient } from "@tanstack/react-query";
import { backend, trackError, trackFeature } from "../../../backend";
import { useI18n } from "../../../i18n";
import { appVersion, appWindow, inShell, listen } from "../../../shell";
import type { ErrorSource } from "../../../backend/analytics";
import type { UpdateDeps, UpdateFlow, UpdateHandle, UPDATES_NOT_CONFIGURED } from "./updateFlow";

/** The shell's updater and process interfaces, which the page loads on first use. */
export interface UpdateShell {
  check: (timeoutMs: number) => Promise<UpdateHandle | null | typeof UPDATES_NOT_CONFIGURED>;
  relaunch: () => Promise<void>;
}

/** The maker's changelog, fetched when a check finds an update. */
export const changelogQuery = queryOptions({
  queryKey: ["update-changelog"],
  queryFn: () => backend.updateChangelog(),
  staleTime: 0,
  retry: false,
});

function pageStorage(): UpdateDeps["storage"] {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function useUpdateDeps(shell: UpdateShell): UpdateDeps {
  const { t } = useI18n();
  const text = useRef(t);
  text.current = t;
  const client = useQueryClient();
  return useMemo<UpdateDeps>(
    () => ({
      inShell,
      desktopOnlyText: () => text.current("updateDesktopOnly"),
      check: (timeout) => shell.check(timeout),
      relaunch: () => shell.relaunch(),
      restoreSystemProxy: () => backend.restoreSystemProxy(),
      changelog: () => client.fetchQuery(changelogQuery),
      storage: pageStorage(),
      now: () => Date.now(),
      trackError: (source, error) => trackError(source as ErrorSource, error, { result: "error" }),
      trackInstalled: () => trackFeature("app-update", { entry: "install", result: "success" }),
    }),
    [client, shell],
  );
}

/** The window's part: version, menu trigger and close requests. */
export function useUpdateShellHooks(flow: UpdateFlow): void {
  useEffect(() => {
    if (!inShell) return;
    let live = true;
    appVersion()
      .then((version) => live && flow.setCurrentVersion(version))
      .catch(() => {});
    let stop: (() => void) | null = null;
    try {
      stop = listen<unknown>("app-menu-select", (payload) => {
        if (payload === "check-for-updates") void flow.check();
      });
      // The menu event may have come before the subscription.
      void appWindow
        .isVisible()
        .then((visible) => {
          if (live && visible && flow.snapshot().status === "idle") void flow.check();
        })
        .catch(() => {});
    } catch (error) {
      trackError("app-update-menu-listener", error, { result: "error" });
    }
    const stopClose = appWindow.onCloseRequested(() => {
      if (flow.mayClose()) void appWindow.hide().catch(() => {});
    });
    return () => {
      live = false;
      stop?.();
      stopClose();
    };
  }, [flow]);
}
