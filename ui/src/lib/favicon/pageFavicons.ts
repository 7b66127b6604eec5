// The page's one favicon loader, shared by the React tile (DomainFavicon)
// and the DOM tile of the traffic grid's cells (FaviconTile).
import { createFaviconLoader } from "./faviconLoader";

export const pageFavicons = createFaviconLoader({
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
