// Turns captured payloads (text or base64) into what the views show: bytes,
// strict UTF-8 text, a hex dump, and the small helpers that recognise and
// present a server-sent-event response. Pure; bad input gives an empty or
// fallback result, never an exception.
import type { HeaderPair, SseEvent } from "../../backend";

/** Forgiving base64 decode (the browsers' rule, through `atob`); any error gives no bytes. */
export function base64ToBytes(text: string | null | undefined): Uint8Array {
  let binary: string;
  try {
    binary = atob(text ?? "");
  } catch {
    return new Uint8Array(0);
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: false });

/** Strict UTF-8 text of the bytes (a leading byte-order mark dropped), or null. */
export function decodeUtf8(bytes: Uint8Array): string | null {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return null;
  }
}

/** The `charset` parameter of a content type, or null. */
export function charsetOf(contentType: string): string | null {
  const match = /;\s*charset\s*=\s*"?([^";\s]+)"?/i.exec(contentType);
  return match ? match[1] : null;
}

/**
 * The text of a body kept as bytes: decoded in its declared character set
 * when the page knows that set and the bytes are valid in it, otherwise as
 * strict UTF-8; null when neither gives text.
 */
export function bytesText(bytes: Uint8Array, charset: string | null): string | null {
  if (charset && !/^utf-?8$/i.test(charset)) {
    try {
      return new TextDecoder(charset, { fatal: true }).decode(bytes);
    } catch {
      // A set the page does not know, or bytes that are not valid in it.
    }
  }
  return decodeUtf8(bytes);
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

/** Bytes to dump: a byte array, or a text of only ASCII characters (one byte each). */
export type DumpSource = Uint8Array | { ascii: string };

/** The bytes of a text's UTF-8 encoding; an ASCII text stands for itself, with nothing encoded. */
export function utf8Source(text: string): DumpSource {
  // eslint-disable-next-line no-control-regex -- every ASCII character, NUL included
  return /[^\x00-\x7f]/.test(text) ? new TextEncoder().encode(text) : { ascii: text };
}

export function sourceLength(source: DumpSource): number {
  return source instanceof Uint8Array ? source.length : source.ascii.length;
}

/** The dump line of the (up to) 16 bytes from `at`: offset, the bytes in hex padded to 47 columns, then as characters. */
export function hexLine(source: DumpSource, at: number): string {
  const byteAt = source instanceof Uint8Array ? (i: number) => source[i] : (i: number) => source.ascii.charCodeAt(i);
  const end = Math.min(sourceLength(source), at + 16);
  let hex = "";
  let chars = "";
  for (let i = at; i < end; i++) {
    const byte = byteAt(i);
    hex += i === at ? HEX[byte] : ` ${HEX[byte]}`;
    chars += byte >= 0x20 && byte <= 0x7e ? String.fromCharCode(byte) : ".";
  }
  return `${at.toString(16).padStart(8, "0")}  ${hex.padEnd(47, " ")}  ${chars}`;
}

/** 16 bytes a line (see `hexLine`), lines joined by a line feed. */
export function hexDump(bytes: DumpSource): string {
  const lines: string[] = [];
  for (let at = 0; at < sourceLength(bytes); at += 16) lines.push(hexLine(bytes, at));
  return lines.join("\n");
}

/** The hex dump of a text's UTF-8 encoding. */
export function hexDumpText(text: string): string {
  return hexDump(utf8Source(text));
}

/** A base64 payload shown in a display mode: hex, pretty (through `pretty`) or raw. */
export function renderBase64Payload(base64: string, mode: string, pretty: (text: string) => string): string {
  const bytes = base64ToBytes(base64);
  if (mode === "hex") return hexDump(bytes);
  const text = decodeUtf8(bytes);
  if (mode === "pretty") return text !== null && text !== "" ? pretty(text) : hexDump(bytes);
  return text ?? hexDump(bytes);
}

/** Whether the headers declare a text/event-stream body. */
export function isEventStream(headers: readonly HeaderPair[] | null | undefined): boolean {
  return (headers ?? []).some(
    ([name, value]) =>
      name.toLowerCase() === "content-type" && value.split(";")[0].trim().toLowerCase() === "text/event-stream",
  );
}

interface StreamFlow {
  websocket: boolean;
  responseBody: string;
  responseHeaders: HeaderPair[];
}

/** Whether a flow's response is shown as an event stream. */
export function showsEventStream(flow: StreamFlow, parse: { isSse: boolean } | null | undefined): boolean {
  if (flow.websocket || flow.responseBody === "") return false;
  return parse ? parse.isSse : isEventStream(flow.responseHeaders);
}

/** Event data pretty-printed when it is a JSON object or array; otherwise as it came. */
export function prettyEventData(data: string): string {
  const trimmed = data.trim();
  if (trimmed === "" || trimmed === "[DONE]" || !(trimmed.startsWith("[") || trimmed.startsWith("{"))) return data;
  try {
    return JSON.stringify(JSON.parse(trimmed), null, 2);
  } catch {
    return data;
  }
}

export function eventLabel(event: Pick<SseEvent, "event">, index: number): string {
  return event.event ? `#${index + 1} · ${event.event}` : `#${index + 1}`;
}

/** At most this many events are rendered. */
export const VISIBLE_EVENTS = 200;
/** The backend's stream parse stops after this many events. */
export const PARSED_EVENTS_LIMIT = 5000;

export function splitVisibleEvents<T>(events: readonly T[], limit = VISIBLE_EVENTS): { visible: T[]; hidden: number } {
  return { visible: events.slice(0, limit), hidden: Math.max(0, events.length - limit) };
}
