// The client applications of the listed connections. Asked only while there
// are ids; the previous answer stays while a new id set loads.
import { keepPreviousData, queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const clientAppsQuery = (connectionIds: readonly string[]) =>
  queryOptions({
    queryKey: ["client-apps", connectionIds.join(",")] as const,
    queryFn: () => backend.clientApps([...connectionIds]),
    refetchInterval: 1500,
    placeholderData: keepPreviousData,
  });

export const useClientApps = (connectionIds: readonly string[]) =>
  useQuery({ ...clientAppsQuery(connectionIds), enabled: connectionIds.length > 0 });
