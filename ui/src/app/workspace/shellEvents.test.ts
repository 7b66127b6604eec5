import { afterEach, describe, expect, it, vi } from "vitest";

const listen = vi.fn();
const unlisten = vi.fn();
let emit: (payload: unknown) => void = () => {};
vi.mock("./deps", () => ({
  listenShellEvent: (_event: string, handler: (payload: unknown) => void) => {
    listen();
    emit = handler;
    return unlisten;
  },
}));

const { subscribeShellEvent } = await import("./shellEvents");

describe("subscribeShellEvent", () => {
  afterEach(() => {
    vi.useRealTimers();
    listen.mockClear();
    unlisten.mockClear();
  });

  it("keeps one subscription across an immediate unsubscribe and resubscribe", () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    const stop = subscribeShellEvent("app-menu-select", (p) => seen.push(["first", p]));
    stop();
    const stopAgain = subscribeShellEvent("app-menu-select", (p) => seen.push(["second", p]));
    vi.runAllTimers();
    emit("open-rules");
    expect(listen).toHaveBeenCalledTimes(1);
    expect(unlisten).not.toHaveBeenCalled();
    expect(seen).toEqual([["second", "open-rules"]]);
    stopAgain();
    vi.runAllTimers();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
