import { QueryClient } from "@tanstack/react-query";

/**
 * The page's query cache: a read is never repeated on window focus, and
 * only a read that sets its own interval polls (each says so where it is
 * defined), so none polls by accident.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
      },
    },
  });
}
