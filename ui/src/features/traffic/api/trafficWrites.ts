// Writes that change the captured flows. Each refreshes what it changed
// through the read factories, so the list never waits for its next tick.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { statusQuery } from "../../capture";
import { allFlowsQueries } from "./flowsQuery";

// Deletes one flow; the list and the captured count change.
export function useDeleteFlow() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => backend.deleteFlow(id),
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries(allFlowsQueries),
        client.invalidateQueries({ queryKey: statusQuery().queryKey }),
      ]),
  });
}

// Deletes every captured flow.
export function useClearTraffic() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => backend.clear(),
    onSuccess: () => client.invalidateQueries(allFlowsQueries),
  });
}

// Sends a captured request again; the answer arrives as a new flow.
export function useRepeatFlow() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => backend.repeat(id),
    onSuccess: () => client.invalidateQueries(allFlowsQueries),
  });
}
