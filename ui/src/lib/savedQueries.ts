// Saved search queries, kept in local storage under "brelvo.saved-queries"
// (shared by the windows; only the main window uses them). None of the
// operations changes a list in place.
//
//   loadSavedQueries()            stored list; damaged data reads as empty or
//                                 without its damaged entries; never throws
//   storeSavedQueries(list)       writes the list; storage failures are ignored
//   upsertSavedQuery(l, n, q)     trimmed name and query appended at the end,
//                                 replacing entries of that name; a blank name
//                                 or query leaves the list as it was
//   removeSavedQuery(l, name)     drops entries whose name equals exactly
//   parseSavedQueries(text)       the reader behind loadSavedQueries
export interface SavedQuery {
  name: string;
  query: string;
}

export const savedQueriesStorageKey = "brelvo.saved-queries";

const nonBlankText = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

export function parseSavedQueries(text: string | null | undefined): SavedQuery[] {
  if (!text) return [];
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  const list: SavedQuery[] = [];
  for (const entry of stored) {
    if (typeof entry !== "object" || entry === null) continue;
    const { name, query } = entry as Record<string, unknown>;
    if (nonBlankText(name) && nonBlankText(query)) list.push({ name, query });
  }
  return list;
}

export function loadSavedQueries(): SavedQuery[] {
  try {
    return parseSavedQueries(globalThis.localStorage.getItem(savedQueriesStorageKey));
  } catch {
    return [];
  }
}

export function storeSavedQueries(list: readonly SavedQuery[]): void {
  try {
    const plain = list.map(({ name, query }) => ({ name, query }));
    globalThis.localStorage.setItem(savedQueriesStorageKey, JSON.stringify(plain));
  } catch {
    // full or unavailable storage: nothing to report
  }
}

export function upsertSavedQuery(list: readonly SavedQuery[], name: string, query: string): SavedQuery[] {
  const trimmedName = name.trim();
  const trimmedQuery = query.trim();
  if (trimmedName === "" || trimmedQuery === "") return [...list];
  return [...list.filter((entry) => entry.name !== trimmedName), { name: trimmedName, query: trimmedQuery }];
}

export function removeSavedQuery(list: readonly SavedQuery[], name: string): SavedQuery[] {
  return list.filter((entry) => entry.name !== name);
}
