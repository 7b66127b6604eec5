// Live server-sent-event streams: merged from the shell event and the page
// event, finished records dropped once updates pause for 1.5 s.
import { useCallback, useEffect, useState } from "react";
import { useShellEvent } from "./shellEvents";
import {
  SSE_LIVE_DOM_EVENT,
  SSE_LIVE_EVENT,
  liveUpdateFromDetail,
  mergeLiveUpdate,
  type LiveStreams,
  type SseLiveUpdate,
} from "./deps";

export const LIVE_LINGER_MS = 1500;

export function useLiveStreams(): LiveStreams {
  const [liveStreams, setLiveStreams] = useState<LiveStreams>(() => new Map());

  const merge = useCallback((update: SseLiveUpdate | null) => {
    if (update) setLiveStreams((map) => mergeLiveUpdate(map, update));
  }, []);
  useShellEvent(SSE_LIVE_EVENT, (payload) => merge(liveUpdateFromDetail(payload)));
  useEffect(() => {
    const onLive = (event: Event) => merge(liveUpdateFromDetail((event as CustomEvent).detail));
    window.addEventListener(SSE_LIVE_DOM_EVENT, onLive);
    return () => window.removeEventListener(SSE_LIVE_DOM_EVENT, onLive);
  }, [merge]);

  // Every change restarts the timer; it removes what was done when it started.
  useEffect(() => {
    const doneAtStart = [...liveStreams.values()].filter((r) => r.done).map((r) => r.id);
    if (doneAtStart.length === 0) return;
    const timer = setTimeout(() => {
      setLiveStreams((map) => {
        const next = new Map(map);
        for (const id of doneAtStart) if (next.get(id)?.done) next.delete(id);
        return next;
      });
    }, LIVE_LINGER_MS);
    return () => clearTimeout(timer);
  }, [liveStreams]);

  return liveStreams;
}
