// The stored rules, read each second while the rules drawer is open.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const rulesQuery = () =>
  queryOptions({
    queryKey: ["rules"] as const,
    queryFn: () => backend.rules(),
    refetchInterval: 1000,
  });

export const useRules = () => useQuery(rulesQuery());
