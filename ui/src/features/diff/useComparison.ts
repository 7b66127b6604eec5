// The comparison of two flows, computed again only when either changes.
// Small bodies are compared at once; past `WORKER_BODY_BYTES` of body text
// the comparison runs in a worker and is absent until it answers.
import { startTransition, useEffect, useMemo, useState } from "react";
import type { Flow } from "../../lib";
import { compareFlows, type FlowComparison } from "./compareFlows";
import { messagesTo, type FromWorker } from "./compareMessages";

export const WORKER_BODY_BYTES = 64 * 1024;

const bodyLength = (flow: Flow) => (flow.requestBody?.length ?? 0) + (flow.responseBody?.length ?? 0);

// Resolves in a later task of the page (a message to itself: timers are
// clamped to 4 ms once nested).
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Sends the flows to `worker`, one message per task; stops when `stopped`
// says so.
async function sendFlows(worker: Worker, a: Flow, b: Flow, stopped: () => boolean) {
  for (const message of messagesTo(a, b)) {
    await nextTask();
    if (stopped()) return;
    worker.postMessage(message);
  }
}

export function useComparison(a: Flow | null | undefined, b: Flow | null | undefined): FlowComparison | null {
  const large = !!a && !!b && bodyLength(a) + bodyLength(b) > WORKER_BODY_BYTES;
  const direct = useMemo(() => (a && b && !large ? compareFlows(a, b) : null), [a, b, large]);
  const [fromWorker, setFromWorker] = useState<FlowComparison | null>(null);
  useEffect(() => {
    if (!a || !b || !large) return;
    setFromWorker(null);
    let stopped = false;
    const worker = new Worker(new URL("./compare.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<FromWorker>) =>
      startTransition(() => setFromWorker({ a, b, sections: event.data.sections }));
    // A worker that cannot start or throws never answers: compare here
    // instead (the line limit bounds the work) rather than wait forever.
    worker.onerror = (event) => {
      event.preventDefault();
      stopped = true;
      setFromWorker(compareFlows(a, b));
    };
    void sendFlows(worker, a, b, () => stopped);
    return () => {
      stopped = true;
      worker.terminate();
    };
  }, [a, b, large]);
  if (!a || !b) return null;
  if (!large) return direct;
  return fromWorker && fromWorker.a === a && fromWorker.b === b ? fromWorker : null;
}
