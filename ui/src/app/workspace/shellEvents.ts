// One shell subscription per event name for the whole page. Components
// register handlers; the underlying subscription is made once and ended
// only when no handler is left after the current task, so a remount (the
// strict mode's double effects among them) neither drops nor doubles it.
import { useEffect, useLayoutEffect, useRef } from "react";
import { listenShellEvent } from "./deps";

type Handler = (payload: unknown) => void;
type Hub = { handlers: Set<Handler>; stop: (() => void) | null; releaseTimer: ReturnType<typeof setTimeout> | null };

const hubs = new Map<string, Hub>();

export function subscribeShellEvent(event: string, handler: Handler): () => void {
  let hub = hubs.get(event);
  if (!hub) {
    const created: Hub = { handlers: new Set(), stop: null, releaseTimer: null };
    created.stop = listenShellEvent(event, (payload) => {
      for (const h of [...created.handlers]) h(payload);
    });
    hubs.set(event, created);
    hub = created;
  }
  if (hub.releaseTimer !== null) {
    clearTimeout(hub.releaseTimer);
    hub.releaseTimer = null;
  }
  hub.handlers.add(handler);
  const owner = hub;
  return () => {
    owner.handlers.delete(handler);
    if (owner.handlers.size > 0 || owner.releaseTimer !== null) return;
    owner.releaseTimer = setTimeout(() => {
      owner.releaseTimer = null;
      if (owner.handlers.size > 0) return;
      owner.stop?.();
      if (hubs.get(event) === owner) hubs.delete(event);
    }, 0);
  };
}

// Subscribes for the component's life; the latest handler always answers.
export function useShellEvent(event: string, handler: Handler): void {
  const ref = useRef(handler);
  useLayoutEffect(() => {
    ref.current = handler;
  });
  useEffect(() => subscribeShellEvent(event, (payload) => ref.current(payload)), [event]);
}
