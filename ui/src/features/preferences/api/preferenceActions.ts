// The preferences window's actions on the backend. Each one's failure goes
// back to the caller (through the promise, which settles also after the
// section has been left), which shows it next to the row.
import { useIsMutating, useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { databaseStatsQuery } from "./stateQueries";

export function useOpenHelperSettings() {
  return useMutation({ mutationFn: () => backend.openSystemProxyHelperSettings() });
}

/** Opens the log folder in the file manager; answers once the opener has started. */
export function useRevealLogs() {
  return useMutation({ mutationFn: () => backend.revealDiagnosticLogs() });
}

/** Deletes every log file; the caller reloads the status afterwards. */
export function useClearLogs() {
  return useMutation({ mutationFn: () => backend.clearDiagnosticLogs() });
}

export const compactDatabaseKey = ["preferences", "compact-database"] as const;

/** Rewrites the database; the statistics it returns replace the shown ones. */
export function useCompactDatabase() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: compactDatabaseKey,
    mutationFn: () => backend.compactDatabase(),
    onSuccess: (stats) => client.setQueryData(databaseStatsQuery().queryKey, stats),
  });
}

/** Whether a compaction is under way, also one started before the section was shown again. */
export function useCompacting(): boolean {
  return useIsMutating({ mutationKey: compactDatabaseKey }) > 0;
}
