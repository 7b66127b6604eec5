// The full record of one flow, bodies included; read only while it is open.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const flowDetailQuery = (id: string) =>
  queryOptions({
    queryKey: ["flow", id] as const,
    queryFn: () => backend.flowDetail(id),
    refetchInterval: 1000,
  });

export const useFlowDetail = (id: string | null) => useQuery({ ...flowDetailQuery(id ?? ""), enabled: id !== null });
