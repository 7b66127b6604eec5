// What the chosen source keeps of the listed rows, and the favourites the
// "saved" source reads.
import { trackError, type ClientApp, type Flow } from "../../backend";
import { appNameOf, contentCategory, type SidebarFilter } from "../../lib";
import { FAVORITES_KEY, readStored } from "../../lib/storage";

// "all" keeps every row; "app" compares the application name, "domain" the
// host, "method" the method; any other kind compares the content category.
export function matchesSourceFilter(
  flow: Flow,
  filter: SidebarFilter,
  favorites: ReadonlySet<string>,
  apps: Record<string, ClientApp>,
): boolean {
  switch (filter.kind) {
    case "all":
      return true;
    case "saved":
      return favorites.has(flow.id);
    case "app":
      return appNameOf(flow, apps) === filter.value;
    case "domain":
      return flow.host === filter.value;
    case "method":
      return flow.method === filter.value;
    default:
      return contentCategory(flow) === filter.value;
  }
}

// The stored favourite ids; unreadable text gives none and is reported.
export function loadFavorites(): Set<string> {
  const text = readStored(FAVORITES_KEY);
  if (text === null) return new Set();
  try {
    const value: unknown = JSON.parse(text);
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    trackError("favorites-load", new Error("Invalid saved favorites"));
    return new Set();
  }
}
