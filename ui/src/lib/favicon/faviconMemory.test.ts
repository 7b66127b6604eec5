import { describe, expect, it } from "vitest";
import {
  FAILURE_MEMORY_MS,
  FAVICON_FAILURES_KEY,
  failureRemembered,
  fallbackHue,
  fallbackLetter,
  faviconAddress,
  rememberFailure,
} from "./faviconMemory";

function memoryStore(initial?: string) {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(FAVICON_FAILURES_KEY, initial);
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

describe("faviconAddress", () => {
  it.each([
    ["example.com", "https://example.com/favicon.ico"],
    ["api.example.com", "https://api.example.com/favicon.ico"],
    ["host:8443", null],
    ["Example.com", null],
    ["user@example.com", null],
    ["", null],
  ])("%s -> %s", (host, want) => {
    expect(faviconAddress(host)).toBe(want);
  });
});

describe("fallback tile", () => {
  it.each([
    ["www.github.com", "G"],
    ["api.test", "A"],
    ["www.", "?"],
    ["", "?"],
  ])("letter of %s is %s", (host, want) => {
    expect(fallbackLetter(host)).toBe(want);
  });

  it("gives the same host the same hue", () => {
    expect(fallbackHue("example.com")).toBe(fallbackHue("example.com"));
    expect(fallbackHue("ab")).toBe((97 * 31 + 98) % 360);
  });
});

describe("failure memory", () => {
  const now = 1_700_000_000_000;

  it("remembers a failure for 24 hours", () => {
    const store = memoryStore();
    rememberFailure(store, "a.test", now);
    expect(failureRemembered(store, "a.test", now + FAILURE_MEMORY_MS - 1)).toBe(true);
    expect(failureRemembered(store, "a.test", now + FAILURE_MEMORY_MS)).toBe(false);
  });

  it("drops the entries that have passed", () => {
    const store = memoryStore(JSON.stringify({ old: now - 1, live: now + 5 }));
    rememberFailure(store, "new.test", now);
    expect(JSON.parse(store.items.get(FAVICON_FAILURES_KEY)!)).toEqual({
      live: now + 5,
      "new.test": now + FAILURE_MEMORY_MS,
    });
  });

  it.each(["{not json", "[1,2]", "null", "42"])("replaces the unreadable record %s with the new failure", (text) => {
    const store = memoryStore(text);
    expect(failureRemembered(store, "a.test", now)).toBe(false);
    rememberFailure(store, "a.test", now);
    expect(JSON.parse(store.items.get(FAVICON_FAILURES_KEY)!)).toEqual({ "a.test": now + FAILURE_MEMORY_MS });
  });
});
