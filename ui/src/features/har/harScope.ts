// What the HAR drawer's export takes, as its hint names it.
export function harExportScope(ids: readonly string[] | null | undefined, query: string): string {
  if (ids) return `${ids.length} selected ${ids.length === 1 ? "session" : "sessions"}`;
  if (query.trim() !== "") return `current filter: ${query.trim()}`;
  return "all captured traffic";
}
