// The preferences window's computed texts: sizes in megabytes, the helper's
// status chip and the text form of a failure.
import type { DatabaseStats, DiagnosticLogStatus } from "../../backend";
import type { I18nKey } from "../../i18n";

const MEBIBYTE = 1_048_576;

/** Bytes as megabytes with one decimal ("2.5"). */
export function megabytes(bytes: number): string {
  return (bytes / MEBIBYTE).toFixed(1);
}

/** The placeholders of `logFiles`: the file count and the total size. */
export function logFilesVars(status: DiagnosticLogStatus): { count: number; size: string } {
  return { count: status.fileCount, size: megabytes(status.totalBytes) };
}

/** The placeholders of `databaseSize`: the file size and the reclaimable part. */
export function databaseSizeVars(stats: DatabaseStats): { size: string; free: string } {
  return { size: megabytes(stats.fileBytes), free: megabytes(stats.reclaimableBytes) };
}

/** The proxy helper's chip: "Applying…" while busy, else the last known state. */
export function helperChipKey(busy: boolean, state: string): I18nKey {
  if (busy) return "proxyHelperBusy";
  if (state === "ready") return "proxyHelperReady";
  if (state === "requiresApproval") return "proxyHelperApproval";
  return "proxyHelperNotInstalled";
}

/**
 * What the window shows for a failure: a backend error text unchanged, an
 * error raised in the page as "Name: message".
 */
export function failureText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return typeof error === "string" ? error : String(error);
}

/** The row's small text: the help, then each present addition after a space. */
export function joinedHelp(help: string, ...additions: (string | null | undefined)[]): string {
  return [help, ...additions.filter((part): part is string => Boolean(part))].join(" ");
}
