// Saving a flow's flag and note; the open record and the list refresh
// through their read factories.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { allFlowsQueries, flowDetailQuery } from "../../traffic";

export interface FlowMeta {
  id: string;
  flag: string | null;
  comment: string;
}

export function useSaveFlowMeta() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ id, flag, comment }: FlowMeta) => backend.setFlowMeta(id, flag, comment),
    onSuccess: (_, { id }) =>
      Promise.all([
        client.invalidateQueries({ queryKey: flowDetailQuery(id).queryKey }),
        client.invalidateQueries(allFlowsQueries),
      ]),
  });
}
