import { QueryClient } from "@tanstack/react-query";

/** The page's query cache: every read repeats each second, never on focus. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchInterval: 1000,
        refetchOnWindowFocus: false,
      },
    },
  });
}
