import { describe, expect, it } from "vitest";
import { createFaviconLoader } from "./faviconLoader";
import { FAILURE_MEMORY_MS, FAVICON_FAILURES_KEY } from "./faviconMemory";

function setup(stored?: string) {
  const items = new Map<string, string>();
  if (stored !== undefined) items.set(FAVICON_FAILURES_KEY, stored);
  const images: { src: string; referrerPolicy: string; onload: () => void; onerror: () => void }[] = [];
  let now = 1_000_000;
  const loader = createFaviconLoader({
    storage: () => ({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) }),
    now: () => now,
    loadImage: (src, options, done) =>
      void images.push({
        src,
        referrerPolicy: options.referrerPolicy,
        onload: () => done(true),
        onerror: () => done(false),
      }),
  });
  return { loader, images, items, advance: (ms: number) => (now += ms) };
}

describe("favicon loader", () => {
  it("loads a host once, without a referrer, and tells every tile", () => {
    const { loader, images } = setup();
    const seen: string[] = [];
    loader.watch("a.test", (s) => seen.push(`one ${s}`));
    loader.watch("a.test", (s) => seen.push(`two ${s}`));
    loader.load("a.test");
    loader.load("a.test");
    expect(images).toHaveLength(1);
    expect(images[0]).toMatchObject({ src: "https://a.test/favicon.ico", referrerPolicy: "no-referrer" });
    images[0].onload();
    expect(seen).toEqual(["one loaded", "two loaded"]);
    expect(loader.stateOf("a.test")).toBe("loaded");
  });

  it("remembers a failure and makes no request within 24 hours", () => {
    const first = setup();
    first.loader.load("a.test");
    first.images[0].onerror();
    const stored = first.items.get(FAVICON_FAILURES_KEY);
    expect(JSON.parse(stored!)).toEqual({ "a.test": 1_000_000 + FAILURE_MEMORY_MS });

    const restarted = setup(stored);
    expect(restarted.loader.stateOf("a.test")).toBe("failed");
    restarted.loader.load("a.test");
    expect(restarted.images).toHaveLength(0);
  });

  it("replaces an unreadable memory with the new failure", () => {
    const { loader, images, items } = setup("{broken");
    loader.load("a.test");
    images[0].onerror();
    expect(JSON.parse(items.get(FAVICON_FAILURES_KEY)!)).toEqual({ "a.test": 1_000_000 + FAILURE_MEMORY_MS });
  });

  it("requests nothing for a host with a port", () => {
    const { loader, images } = setup();
    loader.load("a.test:8443");
    expect(images).toHaveLength(0);
    expect(loader.stateOf("a.test:8443")).toBe("loading");
  });
});
