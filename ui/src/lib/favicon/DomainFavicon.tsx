// Site icon tile of a domain: the host's /favicon.ico over HTTPS, with a
// coloured letter tile as fallback.
import { useEffect, useState } from "react";
import { fallbackHue, fallbackLetter, faviconAddress } from "./faviconMemory";
import { createFaviconLoader, type FaviconState } from "./faviconLoader";

const loader = createFaviconLoader({
  storage: () => {
    try {
      return globalThis.localStorage;
    } catch {
      return undefined;
    }
  },
  now: () => Date.now(),
  loadImage: (src, options, done) => {
    const image = new Image();
    image.referrerPolicy = options.referrerPolicy;
    image.onload = () => done(true);
    image.onerror = () => done(false);
    image.src = src;
  },
});

export function DomainFavicon({ host }: { host: string }) {
  const [shown, setShown] = useState<{ host: string; state: FaviconState }>(() => ({
    host,
    state: loader.stateOf(host),
  }));
  const state = shown.host === host ? shown.state : loader.stateOf(host);

  useEffect(() => {
    const tell = (next: FaviconState) => setShown({ host, state: next });
    const stop = loader.watch(host, tell);
    loader.load(host);
    tell(loader.stateOf(host));
    return stop;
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
