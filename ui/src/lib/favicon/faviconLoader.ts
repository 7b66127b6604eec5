// Page-wide favicon loading: one load per host per page whatever the number
// of tiles, each tile told when its host's state changes, failures kept for
// 24 hours in the failure memory.
import { failureRemembered, faviconAddress, rememberFailure } from "./faviconMemory";

export type FaviconState = "loading" | "loaded" | "failed";

type Store = Pick<Storage, "getItem" | "setItem">;
// Loads one image; `done` says whether it loaded.
export type ImageLoad = (src: string, options: { referrerPolicy: "no-referrer" }, done: (ok: boolean) => void) => void;

export type FaviconLoaderDeps = {
  storage: () => Store | undefined;
  now: () => number;
  loadImage: ImageLoad;
};

export function createFaviconLoader(deps: FaviconLoaderDeps) {
  const states = new Map<string, FaviconState>();
  const tiles = new Map<string, Set<(state: FaviconState) => void>>();

  const remembered = (host: string) => {
    const store = deps.storage();
    return !!store && failureRemembered(store, host, deps.now());
  };

  const settle = (host: string, state: FaviconState) => {
    states.set(host, state);
    if (state === "failed") {
      const store = deps.storage();
      if (store) rememberFailure(store, host, deps.now());
    }
    for (const tell of [...(tiles.get(host) ?? [])]) tell(state);
  };

  // The state a tile starts from.
  const stateOf = (host: string): FaviconState => states.get(host) ?? (remembered(host) ? "failed" : "loading");

  // Loads the host's icon unless it failed recently, has no address, or is
  // already loading or loaded in this page.
  const load = (host: string) => {
    if (remembered(host)) {
      states.set(host, "failed");
      return;
    }
    const address = faviconAddress(host);
    if (!address || states.has(host)) return;
    states.set(host, "loading");
    deps.loadImage(address, { referrerPolicy: "no-referrer" }, (ok) => settle(host, ok ? "loaded" : "failed"));
  };

  // Registers a tile for its host; the returned function unregisters it.
  const watch = (host: string, tell: (state: FaviconState) => void) => {
    let set = tiles.get(host);
    if (!set) tiles.set(host, (set = new Set()));
    set.add(tell);
    return () => {
      const current = tiles.get(host);
      current?.delete(tell);
      if (current && current.size === 0) tiles.delete(host);
    };
  };

  return { stateOf, load, watch };
}
