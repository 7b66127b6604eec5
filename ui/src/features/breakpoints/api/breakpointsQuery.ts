// The paused exchanges, polled every 500 ms: the backend sends no event for
// a new pause, and the countdown follows each answer.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const breakpointsQuery = () =>
  queryOptions({
    queryKey: ["breakpoints"] as const,
    queryFn: () => backend.breakpoints(),
    refetchInterval: 500,
    refetchOnWindowFocus: false,
  });

export const useBreakpoints = () => useQuery(breakpointsQuery());
