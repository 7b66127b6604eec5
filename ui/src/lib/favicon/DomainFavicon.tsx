// Site icon tile of a domain: the host's /favicon.ico over HTTPS, with a
// coloured letter tile as fallback.
import { useEffect, useState } from "react";
import { fallbackHue, fallbackLetter, faviconAddress } from "./faviconMemory";
import type { FaviconState } from "./faviconLoader";
import { pageFavicons } from "./pageFavicons";

const loader = pageFavicons;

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
