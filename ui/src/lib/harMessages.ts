// The path check of the views that take a typed file path (HAR drawer,
// WebSocket message export) and the HAR drawer's one-line result messages.
//
//   isAbsolutePath(text)        "/…", "C:/…" or "C:\…", or "\\…" (after trimming)
//   checkFilePath(text)         "" when accepted, else "Choose a file path
//                               first" or "Use an absolute file path"
//   countNoun(count, noun)      "1 entry", "2 entries", "3 WebSocket handshakes"
//   importResultMessage(r)      {ok: true, message: "Imported 3 entries · 2 skipped · …"}
//   exportResultMessage(r)      {ok: true, message: "Exported 5 entries to /p · …"}
//   failureResultMessage(err)   {ok: false, message: the error's message or text form}
import type { HarExport, HarImport } from "./types";

export interface ResultMessage {
  ok: boolean;
  message: string;
}

const joiner = " · ";

export function isAbsolutePath(text: string): boolean {
  return /^(\/|[A-Za-z]:[/\\]|\\\\)/.test((text ?? "").trim());
}

export function checkFilePath(text: string): string {
  const trimmed = (text ?? "").trim();
  if (trimmed === "") return "Choose a file path first";
  return isAbsolutePath(trimmed) ? "" : "Use an absolute file path";
}

export function countNoun(count: number, noun: string): string {
  if (count === 1) return `${count} ${noun}`;
  return `${count} ${noun === "entry" ? "entries" : `${noun}s`}`;
}

export function importResultMessage(result: HarImport): ResultMessage {
  const parts = [`Imported ${countNoun(result.imported, "entry")}`];
  if (result.skipped > 0) parts.push(`${result.skipped} skipped`);
  parts.push(...(result.notes ?? []));
  return { ok: true, message: parts.join(joiner) };
}

export function exportResultMessage(result: HarExport): ResultMessage {
  const parts = [`Exported ${countNoun(result.exported, "entry")} to ${result.path}`];
  if (result.websocket > 0) parts.push(`${countNoun(result.websocket, "WebSocket handshake")} (handshake only)`);
  return { ok: true, message: parts.join(joiner) };
}

export function failureResultMessage(error: unknown): ResultMessage {
  return { ok: false, message: error instanceof Error ? error.message : String(error) };
}
