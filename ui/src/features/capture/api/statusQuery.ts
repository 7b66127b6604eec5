// The listener's status (running, host, port, captured count), re-read
// every 500 ms.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend, type ProxyStatus } from "../../../backend";

// What the page shows until the first answer.
export const initialStatus: ProxyStatus = { running: false, host: "0.0.0.0", port: 9090, captured: 0 };

export const statusQuery = () =>
  queryOptions({
    queryKey: ["status"] as const,
    queryFn: () => backend.status(),
    refetchInterval: 500,
  });

export const useStatus = () => useQuery(statusQuery());
