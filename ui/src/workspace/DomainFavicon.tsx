// Site icon tile of a domain: the host's /favicon.ico over HTTPS, with a
// coloured letter tile as fallback. One load per host per page, whatever
// the number of tiles; failures are remembered for 24 hours.
import { useEffect, useState } from "react";
import { failureRemembered, fallbackHue, fallbackLetter, faviconAddress, rememberFailure } from "./faviconMemory";

type LoadState = "loading" | "loaded" | "failed";

const states = new Map<string, LoadState>();
const tiles = new Map<string, Set<(state: LoadState) => void>>();

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function remembered(host: string): boolean {
  const store = storage();
  return !!store && failureRemembered(store, host, Date.now());
}

function initialState(host: string): LoadState {
  return states.get(host) ?? (remembered(host) ? "failed" : "loading");
}

function settle(host: string, state: LoadState): void {
  states.set(host, state);
  if (state === "failed") {
    const store = storage();
    if (store) rememberFailure(store, host, Date.now());
  }
  for (const tell of tiles.get(host) ?? []) tell(state);
}

function load(host: string): void {
  if (remembered(host)) {
    states.set(host, "failed");
    return;
  }
  const address = faviconAddress(host);
  if (!address || states.has(host)) return;
  states.set(host, "loading");
  const image = new Image();
  image.referrerPolicy = "no-referrer";
  image.onload = () => settle(host, "loaded");
  image.onerror = () => settle(host, "failed");
  image.src = address;
}

export function DomainFavicon({ host }: { host: string }) {
  const [shown, setShown] = useState<{ host: string; state: LoadState }>(() => ({ host, state: initialState(host) }));
  const state = shown.host === host ? shown.state : initialState(host);

  useEffect(() => {
    const tell = (next: LoadState) => setShown({ host, state: next });
    let set = tiles.get(host);
    if (!set) tiles.set(host, (set = new Set()));
    set.add(tell);
    load(host);
    tell(initialState(host));
    return () => {
      const current = tiles.get(host);
      current?.delete(tell);
      if (current && current.size === 0) tiles.delete(host);
    };
  }, [host]);

  const address = faviconAddress(host);
  const loaded = state === "loaded" && !!address;
  return (
    <span className={loaded ? "domain-favicon loaded" : "domain-favicon"} aria-hidden="true">
      <span className="domain-favicon-fallback" style={{ background: `hsl(${fallbackHue(host)} 62% 45%)` }}>
        {fallbackLetter(host)}
      </span>
      {loaded ? <img src={address} alt="" referrerPolicy="no-referrer" /> : null}
    </span>
  );
}
