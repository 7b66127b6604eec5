// The preferences window's automatic-system-proxy switch. Turning it on
// starts the listener when needed and points the system proxy at it; turning
// it off restores the system proxy. All or nothing: when a step fails, the
// backend's preference is put back, a listener this change started is
// stopped again, and neither the local flag nor the switch moves.
import { CONFIGURE_SYSTEM_PROXY_KEY, trackError, type Backend } from "../../../backend";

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
  await backend.setAutoSystemProxy(enabled);
  let startedHere = false;
  try {
    if (enabled) {
      const status = await backend.status();
      if (!status.running) {
        await backend.start(status.port);
        startedHere = true;
      }
      await backend.enableSystemProxy();
    } else {
      await backend.restoreSystemProxy();
    }
  } catch (error) {
    if (startedHere) {
      await backend.stop().catch((stopError: unknown) => trackError("system-proxy-toggle", stopError));
    }
    await backend
      .setAutoSystemProxy(!enabled)
      .catch((restoreError: unknown) => trackError("system-proxy-toggle", restoreError));
    throw error;
  }
  try {
    storage?.setItem(CONFIGURE_SYSTEM_PROXY_KEY, enabled ? "true" : "false");
  } catch {
    // Storage full or blocked: the backend holds the setting all the same.
  }
  setFlag(enabled);
}
