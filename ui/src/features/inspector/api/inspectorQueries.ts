// The inspector's reads: a WebSocket flow's messages and the event-stream
// parse of a stored response body.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const websocketMessagesQuery = (flowId: string) =>
  queryOptions({
    queryKey: ["websocket-messages", flowId] as const,
    queryFn: () => backend.websocketMessages(flowId),
    refetchInterval: 500,
  });

export const useWebSocketMessages = (flowId: string, enabled: boolean) =>
  useQuery({ ...websocketMessagesQuery(flowId), enabled });

// A failed parse waits for the next refresh rather than retrying at once.
export const sseParseQuery = (flowId: string) =>
  queryOptions({
    queryKey: ["sse", flowId] as const,
    queryFn: () => backend.parseSse(flowId),
    refetchInterval: 1000,
    retry: false,
  });

export const useSseParse = (flowId: string, enabled: boolean) => useQuery({ ...sseParseQuery(flowId), enabled });
