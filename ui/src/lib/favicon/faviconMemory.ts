// Favicon addresses, fallback tiles and the 24-hour memory of hosts whose
// icon failed to load ("brelvo-favicon-failures": host -> retry time in ms).

export const FAVICON_FAILURES_KEY = "brelvo-favicon-failures";
export const FAILURE_MEMORY_MS = 86_400_000;

type Store = Pick<Storage, "getItem" | "setItem">;

// "https://<host>/favicon.ico", only for a host that URL parsing gives back
// unchanged (no port, no upper case, no credentials, nothing rewritten).
export function faviconAddress(host: string): string | null {
  if (!host) return null;
  try {
    const url = new URL(`https://${host}/favicon.ico`);
    if (url.hostname !== host || url.username || url.password || url.port) return null;
    return url.href;
  } catch {
    return null;
  }
}

export function fallbackHue(host: string): number {
  let hue = 0;
  for (let i = 0; i < host.length; i++) hue = (hue * 31 + host.charCodeAt(i)) % 360;
  return hue;
}

export function fallbackLetter(host: string): string {
  const rest = host.startsWith("www.") ? host.slice(4) : host;
  const first = Array.from(rest)[0];
  return first ? first.toUpperCase() : "?";
}

// The stored record as a plain object, or null when it cannot be read.
function readRecord(store: Store): Record<string, unknown> | null {
  let text: string | null;
  try {
    text = store.getItem(FAVICON_FAILURES_KEY);
  } catch {
    return null;
  }
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
    return null;
  } catch {
    return null;
  }
}

// Whether the host failed within the last 24 hours. Unreadable memory
// counts as empty.
export function failureRemembered(store: Store, host: string, now: number): boolean {
  const until = readRecord(store)?.[host];
  return typeof until === "number" && until > now;
}

// Remembers a failure for 24 hours and drops the entries that have passed.
// An unreadable record is replaced with a fresh one, so one corrupt value
// does not stop every later failure from being remembered.
export function rememberFailure(store: Store, host: string, now: number): void {
  const record = readRecord(store) ?? {};
  const next: Record<string, number> = {};
  for (const [key, until] of Object.entries(record)) {
    if (typeof until === "number" && until > now) next[key] = until;
  }
  next[host] = now + FAILURE_MEMORY_MS;
  try {
    store.setItem(FAVICON_FAILURES_KEY, JSON.stringify(next));
  } catch {
    // Storage full or refused: the failure lasts for this page only.
  }
}
