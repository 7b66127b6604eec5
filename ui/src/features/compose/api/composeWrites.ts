// Sends a composed request; the exchange is recorded as a new flow.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import type { ComposeRequest } from "../../../lib";
import { allFlowsQueries } from "../../traffic";

export function useComposeRequest() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (request: ComposeRequest) => backend.compose(request),
    onSuccess: () => client.invalidateQueries(allFlowsQueries),
  });
}
