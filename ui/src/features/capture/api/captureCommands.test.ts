import { describe, expect, it, vi } from "vitest";
import { STILL_RUNNING_NOTE, errorText, startCapture, type CaptureDeps } from "./captureCommands";

function deps(over: Partial<CaptureDeps> = {}): CaptureDeps & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    start: async (port) => void calls.push(`start ${port}`),
    stop: async () => void calls.push("stop"),
    enableSystemProxy: async () => void calls.push("enable"),
    port: 9090,
    configureSystemProxy: true,
    engaged: { current: false },
    trackFeature: vi.fn(),
    trackError: vi.fn(),
    ...over,
  };
}

describe("startCapture", () => {
  it("starts alone when the system proxy is not wanted", async () => {
    const d = deps({ configureSystemProxy: false });
    await startCapture(d);
    expect(d.calls).toEqual(["start 9090"]);
    expect(d.engaged.current).toBe(false);
  });

  it("starts and enables the system proxy", async () => {
    const d = deps();
    await startCapture(d);
    expect(d.calls).toEqual(["start 9090", "enable"]);
    expect(d.engaged.current).toBe(true);
  });

  it("fails with the start error", async () => {
    const d = deps({ start: () => Promise.reject("Unable to listen on 0.0.0.0:9090: in use") });
    await expect(startCapture(d)).rejects.toBe("Unable to listen on 0.0.0.0:9090: in use");
    expect(d.trackError).toHaveBeenCalledWith("system-proxy-enable", "Unable to listen on 0.0.0.0:9090: in use");
  });

  it("rolls the start back when enabling fails", async () => {
    const d = deps({ enableSystemProxy: () => Promise.reject("helper refused") });
    await expect(startCapture(d)).rejects.toBe("helper refused");
    expect(d.calls).toEqual(["start 9090", "stop"]);
    expect(d.engaged.current).toBe(false);
  });

  it("says the listener still runs when the rollback fails too", async () => {
    const d = deps({
      enableSystemProxy: () => Promise.reject("helper refused"),
      stop: () => Promise.reject("restore failed"),
    });
    const error = await startCapture(d).catch((e: unknown) => e);
    expect(errorText(error)).toBe(`helper refused\n${STILL_RUNNING_NOTE}`);
  });
});
