// Decodes text selected in the inspector: which encodings it could be in
// (JWT, JSON, base64, URL percent-encoding, k=v pairs) and their decoded
// form. Pure.
import { base64ToBytes, decodeUtf8 } from "./bodyDecode";
import { formPairs } from "./bodyModes";

export type Encoding = "jwt" | "json" | "base64" | "url" | "form";
export const encodingLabels: Record<Encoding, string> = {
  jwt: "JWT",
  json: "JSON",
  base64: "Base64",
  url: "URL",
  form: "k=v",
};
export const SELECTION_LIMIT = 100_000;

export type DecodeResult =
  { ok: true; pretty?: string; entries?: [string, string][]; exp?: number | null } | { ok: false; error: string };

const JWT_PART = /^[A-Za-z0-9_-]*$/;
const MAX_TIME = 8_640_000_000_000;

function jwtParse(text: string): { header: object; payload: object; exp: number | null } | null {
  const parts = text.split(".");
  if (parts.length !== 3 || !parts.every((p) => JWT_PART.test(p))) return null;
  const objects: object[] = [];
  for (const part of parts.slice(0, 2)) {
    const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const bytes = base64ToBytes(b64.padEnd(Math.ceil(b64.length / 4) * 4, "="));
    const json = decodeUtf8(bytes);
    if (json === null) return null;
    try {
      const value: unknown = JSON.parse(json);
      if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
      objects.push(value);
    } catch {
      return null;
    }
  }
  const exp = (objects[1] as { exp?: unknown }).exp;
  return {
    header: objects[0],
    payload: objects[1],
    exp: typeof exp === "number" && Number.isFinite(exp) && Math.abs(exp) <= MAX_TIME ? exp : null,
  };
}

function jsonValue(text: string): { value: unknown } | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "string" ? null : { value };
  } catch {
    return null;
  }
}

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
const FORM = /^[^\s=&]+=[^\s=&]*(&[^\s=&]+=[^\s=&]*)*$/;

function base64Detected(text: string): boolean {
  const compact = text.replace(/\s/g, "");
  return compact.length >= 4 && compact.length % 4 === 0 && BASE64.test(compact) && base64ToBytes(compact).length > 0;
}

function percentDecoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

export function detectEncodings(input: string): Encoding[] {
  const text = input.trim();
  if (text === "" || text.length > SELECTION_LIMIT) return [];
  const found: Encoding[] = [];
  const parts = text.split(".");
  if (parts.length === 3 && parts[0] !== "" && parts[1] !== "" && jwtParse(text)) found.push("jwt");
  if ((text.startsWith("{") || text.startsWith("[")) && jsonValue(text)) found.push("json");
  const base64 = base64Detected(text);
  if (base64) found.push("base64");
  if (text.includes("%")) {
    const decoded = percentDecoded(text);
    if (decoded !== null && decoded !== text) found.push("url");
  }
  if (!base64 && text.includes("=") && FORM.test(text)) found.push("form");
  return found;
}

export function decodeAs(kind: Encoding, input: string): DecodeResult {
  const text = input.trim();
  if (text === "") return { ok: false, error: "There is no content to decode." };
  if (text.length > SELECTION_LIMIT) {
    return { ok: false, error: `The selection exceeds the ${SELECTION_LIMIT}-character decoding limit.` };
  }
  switch (kind) {
    case "json": {
      const parsed = jsonValue(text);
      return parsed
        ? { ok: true, pretty: JSON.stringify(parsed.value, null, 2) }
        : { ok: false, error: "This is not valid JSON." };
    }
    case "base64": {
      const compact = text.replace(/\s/g, "");
      const bytes = base64ToBytes(compact);
      if (bytes.length === 0 && compact !== "")
        return { ok: false, error: "This is not a valid Base64 character sequence." };
      const decoded = decodeUtf8(bytes);
      return decoded === null
        ? { ok: false, error: "Base64 decoded successfully, but the bytes are not valid UTF-8 text." }
        : { ok: true, pretty: decoded };
    }
    case "jwt": {
      const jwt = jwtParse(text);
      if (!jwt) return { ok: false, error: "The three JWT segments could not be parsed as base64url and JSON." };
      const pretty = `Header\n${JSON.stringify(jwt.header, null, 2)}\n\nPayload\n${JSON.stringify(jwt.payload, null, 2)}`;
      return { ok: true, pretty, exp: jwt.exp };
    }
    case "url": {
      const decoded = percentDecoded(text);
      if (decoded === null)
        return { ok: false, error: "URL decoding failed because the percent encoding is incomplete." };
      if (decoded === text) return { ok: false, error: "No percent-encoded content was found." };
      return { ok: true, pretty: decoded };
    }
    case "form": {
      const entries = formPairs(text);
      return entries.length > 0 ? { ok: true, entries } : { ok: false, error: "No k=v pairs could be parsed." };
    }
  }
}

/** An expiry in seconds as "YYYY-MM-DD HH:MM:SSZ". */
export function expiryText(exp: number): string {
  return new Date(exp * 1000)
    .toISOString()
    .replace("T", " ")
    .replace(/\.\d+Z$/, "Z");
}
