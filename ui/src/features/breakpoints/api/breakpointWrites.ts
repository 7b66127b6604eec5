// Releasing a paused exchange: continue, abort, or apply an edit and then
// continue. Each fetches the list again at once, so a released card goes
// without waiting for the next poll.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import type { BreakpointEdit } from "../../../backend/types";
import { breakpointsQuery } from "./breakpointsQuery";

export type BreakpointAction =
  | { kind: "continue"; id: string }
  | { kind: "abort"; id: string }
  | { kind: "apply"; id: string; edit: BreakpointEdit };

async function run(action: BreakpointAction): Promise<void> {
  if (action.kind === "abort") {
    await backend.abortBreakpoint(action.id);
    return;
  }
  // Only a successful apply continues: a refused edit leaves the exchange paused.
  if (action.kind === "apply") await backend.applyBreakpoint(action.id, action.edit);
  await backend.continueBreakpoint(action.id);
}

export function useBreakpointAction() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: run,
    onSuccess: () => client.invalidateQueries({ queryKey: breakpointsQuery().queryKey }),
  });
}
