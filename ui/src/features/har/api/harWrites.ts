// HAR file work: an import appends flows to the stored traffic, so the list
// is fetched again; exports change nothing stored.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { allFlowsQueries } from "../../traffic";

export function useImportHar() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (path: string) => backend.importHar(path),
    onSuccess: () => client.invalidateQueries(allFlowsQueries),
  });
}

export type HarExportRequest = { path: string; ids: string[] } | { path: string; query: string };

export function useExportHar() {
  return useMutation({
    mutationFn: (request: HarExportRequest) =>
      "ids" in request
        ? backend.exportHarIds(request.path, request.ids)
        : backend.exportHar(request.path, request.query),
  });
}
