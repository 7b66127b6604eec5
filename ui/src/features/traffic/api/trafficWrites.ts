// Writes that change the captured flows. Each refreshes what it changed
// through the read factories, so the list never waits for its next tick.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { statusQuery } from "../../capture";
import { allFlowDetails, flowDetailQuery } from "./flowDetailQuery";
import { allFlowsQueries } from "./flowsQuery";

// Deletes one flow; the list, the captured count and the flow's own read
// (a comparison slot may still show it) change.
export function useDeleteFlow() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => backend.deleteFlow(id),
    onSuccess: (_, id) =>
      Promise.all([
        client.invalidateQueries(allFlowsQueries),
        client.invalidateQueries({ queryKey: statusQuery().queryKey }),
        client.invalidateQueries({ queryKey: flowDetailQuery(id).queryKey }),
      ]),
  });
}

// Deletes every captured flow.
export function useClearTraffic() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => backend.clear(),
    onSuccess: () => Promise.all([client.invalidateQueries(allFlowsQueries), client.invalidateQueries(allFlowDetails)]),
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
