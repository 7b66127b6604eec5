// The preferences window's automatic-system-proxy switch. Turning it on
// starts the listener when needed and points the system proxy at it; turning
// it off restores the system proxy. All or nothing: the backend's preference
// is written only once the system proxy did what was asked, so a failure
// leaves it as it was (no second write to undo the first, which could itself
// fail, and could not put back a preference that was never set); a listener
// this change started is stopped again, and neither the local flag nor the
// switch moves.
import { queryOptions, useMutation, useQueryClient } from "@tanstack/react-query";
import { backend, CONFIGURE_SYSTEM_PROXY_KEY, trackError, type Backend } from "../../../backend";

// The backend's automatic-system-proxy setting: true, false or null (never set).
export const autoSystemProxyQuery = () =>
  queryOptions({ queryKey: ["auto-system-proxy"] as const, queryFn: () => backend.autoSystemProxy(), retry: false });

export type SystemProxyBackend = Pick<
  Backend,
  "setAutoSystemProxy" | "status" | "start" | "stop" | "enableSystemProxy" | "restoreSystemProxy"
>;

export interface SwitchStorage {
  setItem(key: string, value: string): void;
}

export async function changeConfigureSystemProxy(
  enabled: boolean,
  backend: SystemProxyBackend,
  storage: SwitchStorage | null,
  setFlag: (enabled: boolean) => void,
): Promise<void> {
  let startedHere = false;
  // Undoes what this change did to the listener; a failure here is only
  // reported, the caller gets the error that made it necessary.
  const stopStarted = async () => {
    if (startedHere) await backend.stop().catch((stopError: unknown) => trackError("system-proxy-toggle", stopError));
  };
  if (enabled) {
    try {
      const status = await backend.status();
      if (!status.running) {
        await backend.start(status.port);
        startedHere = true;
      }
      await backend.enableSystemProxy();
    } catch (error) {
      await stopStarted();
      throw error;
    }
  } else {
    await backend.restoreSystemProxy();
  }
  try {
    await backend.setAutoSystemProxy(enabled);
  } catch (error) {
    // Not stored: the system proxy goes back to how it was before this change.
    if (enabled) {
      await backend
        .restoreSystemProxy()
        .catch((restoreError: unknown) => trackError("system-proxy-toggle", restoreError));
      await stopStarted();
    }
    throw error;
  }
  try {
    storage?.setItem(CONFIGURE_SYSTEM_PROXY_KEY, enabled ? "true" : "false");
  } catch {
    // Storage full or blocked: the backend holds the setting all the same.
  }
  setFlag(enabled);
}

// The switch as the preferences window uses it. Changes run one after
// another in the order they were made, so a quick on-off-on reaches the
// backend and the system proxy in that order.
export function useConfigureSystemProxySwitch(storage: SwitchStorage | null, setFlag: (enabled: boolean) => void) {
  const client = useQueryClient();
  return useMutation({
    scope: { id: "auto-system-proxy" },
    mutationFn: (enabled: boolean) => changeConfigureSystemProxy(enabled, backend, storage, setFlag),
    onSuccess: () => client.invalidateQueries({ queryKey: autoSystemProxyQuery().queryKey }),
  }).mutateAsync;
}
