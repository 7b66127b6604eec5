// Starting capture together with the system proxy, all or nothing.

export const STILL_RUNNING_NOTE = "抓包监听仍在运行，原始系统代理配置备份已保留。恢复系统代理后再停止抓包。";

// The text a view shows for a rejection: the backend's text as is.
export function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export type CaptureDeps = {
  start: (port: number) => Promise<unknown>;
  stop: () => Promise<unknown>;
  enableSystemProxy: () => Promise<unknown>;
  port: number;
  configureSystemProxy: boolean;
  // Set before the enable call is awaited, so the running-listener watcher
  // never issues a second enable for the same run.
  engaged: { current: boolean };
  trackFeature: (name: string, props: Record<string, string>) => void;
  trackError: (source: string, error: unknown) => void;
};

export async function startCapture(d: CaptureDeps): Promise<void> {
  try {
    await d.start(d.port);
  } catch (error) {
    d.trackError("system-proxy-enable", error);
    throw error;
  }
  d.trackFeature("system-proxy-enable", { entry: "capture-start", result: "success" });
  if (!d.configureSystemProxy) return;
  d.engaged.current = true;
  try {
    await d.enableSystemProxy();
    return;
  } catch (enableError) {
    d.engaged.current = false;
    d.trackError("system-proxy-toggle", enableError);
    try {
      await d.stop();
    } catch {
      throw new CaptureError(`${errorText(enableError)}\n${STILL_RUNNING_NOTE}`);
    }
    throw enableError;
  }
}

// An error whose text form is its message alone, like the backend's texts.
export class CaptureError extends Error {
  override toString(): string {
    return this.message;
  }
}
