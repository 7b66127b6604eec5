import { openAuxWindowCommand, trackError } from "../backend";

/**
 * Shows, unminimizes and focuses an auxiliary window ("updater" also starts
 * a check there). Never fails to the caller: a refusal is only reported.
 */
export function openAuxWindow(kind: "settings" | "updater"): void {
  openAuxWindowCommand(kind).catch((error: unknown) => {
    trackError("open-aux-window", error, { result: "error" });
  });
}
