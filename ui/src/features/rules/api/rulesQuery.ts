// The stored rules, read while the rules drawer is open.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const rulesQuery = () =>
  queryOptions({
    queryKey: ["rules"] as const,
    queryFn: () => backend.rules(),
  });

export const useRules = () => useQuery(rulesQuery());
