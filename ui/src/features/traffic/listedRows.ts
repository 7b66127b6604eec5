// The rows the traffic list shows: with a blank query, the provisional rows
// of live streams not yet done and not yet among the fetched flows, above
// the fetched flows; with a query, the fetched flows alone.
import { flowFromLive, type Flow, type LiveStreams } from "../../backend";

export function listedRows(query: string, fetched: Flow[], liveStreams: LiveStreams): Flow[] {
  if (query.trim()) return fetched;
  const known = new Set(fetched.map((f) => f.id));
  const live: Flow[] = [];
  for (const record of liveStreams.values()) {
    if (record.done || known.has(record.id)) continue;
    const row = flowFromLive(record);
    if (row) live.push(row);
  }
  return live.length ? [...live, ...fetched] : fetched;
}
