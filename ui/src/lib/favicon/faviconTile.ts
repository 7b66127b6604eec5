// The site icon tile of a domain as plain DOM, the same markup DomainFavicon
// renders, for cells drawn outside React (the traffic grid's rows).
//   new FaviconTile()   an empty tile; `element` is its node
//   tile.show(host)     shows the host's letter tile, then its icon once
//                       loaded; the same host again does nothing
//   tile.dispose()      stops following the host's icon
import { fallbackHue, fallbackLetter, faviconAddress } from "./faviconMemory";
import type { FaviconState } from "./faviconLoader";
import { pageFavicons } from "./pageFavicons";

export class FaviconTile {
  readonly element = document.createElement("span");
  private readonly fallback = document.createElement("span");
  private image: HTMLImageElement | null = null;
  private host: string | null = null;
  private stop: (() => void) | null = null;

  constructor() {
    this.element.className = "domain-favicon";
    this.element.setAttribute("aria-hidden", "true");
    this.fallback.className = "domain-favicon-fallback";
    this.element.append(this.fallback);
  }

  show(host: string): void {
    if (host === this.host) return;
    this.stop?.();
    this.host = host;
    this.fallback.style.background = `hsl(${fallbackHue(host)} 62% 45%)`;
    this.fallback.textContent = fallbackLetter(host);
    this.stop = pageFavicons.watch(host, (state) => this.draw(state));
    pageFavicons.load(host);
    this.draw(pageFavicons.stateOf(host));
  }

  dispose(): void {
    this.stop?.();
    this.stop = null;
  }

  private draw(state: FaviconState): void {
    const address = this.host === null ? null : faviconAddress(this.host);
    const loaded = state === "loaded" && address !== null && address !== "";
    const className = loaded ? "domain-favicon loaded" : "domain-favicon";
    if (this.element.className !== className) this.element.className = className;
    if (!loaded) {
      this.image?.remove();
      this.image = null;
      return;
    }
    if (!this.image) {
      this.image = document.createElement("img");
      this.image.alt = "";
      this.image.referrerPolicy = "no-referrer";
      this.element.append(this.image);
    }
    if (this.image.getAttribute("src") !== address) this.image.src = address;
  }
}
