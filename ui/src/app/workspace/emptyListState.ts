// What the traffic list says when it shows no rows: where to point a
// device while the listener runs, that it does not run once the status
// says so, or how to widen a filter that hides every row.
export type EmptyListState = { title: string; text: string } | null;

export function emptyListState(options: {
  rowCount: number;
  showingAll: boolean;
  query: string;
  statusKnown: boolean;
  status: { running: boolean; host: string; port: number };
}): EmptyListState {
  const { rowCount, showingAll, query, statusKnown, status } = options;
  if (rowCount > 0) return null;
  if (showingAll && statusKnown && !status.running) {
    // The listener could not start (its port taken, say) or was stopped.
    return { title: "Listener stopped", text: "Capture is not running" };
  }
  if (showingAll) {
    return {
      title: "Listening for requests",
      text: `Set your device HTTP proxy to ${status.host}:${status.port}, then make a request.`,
    };
  }
  return {
    title: "No matching requests",
    text: query.trim()
      ? "Clear the filter above or pick another source."
      : "Pick another source or keep capturing traffic.",
  };
}
