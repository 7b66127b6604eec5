// The comparison of two flows, computed again only when either changes.
// Small bodies are compared at once; past `WORKER_BODY_BYTES` of body text
// the comparison runs in a worker and is absent until it answers.
import { useEffect, useMemo, useState } from "react";
import type { Flow } from "../../lib";
import { compareFlows, type DiffSection, type FlowComparison } from "./compareFlows";

export const WORKER_BODY_BYTES = 64 * 1024;

const bodyLength = (flow: Flow) => (flow.requestBody?.length ?? 0) + (flow.responseBody?.length ?? 0);

export function useComparison(a: Flow | null | undefined, b: Flow | null | undefined): FlowComparison | null {
  const large = !!a && !!b && bodyLength(a) + bodyLength(b) > WORKER_BODY_BYTES;
  const direct = useMemo(() => (a && b && !large ? compareFlows(a, b) : null), [a, b, large]);
  const [fromWorker, setFromWorker] = useState<FlowComparison | null>(null);
  useEffect(() => {
    if (!a || !b || !large) return;
    setFromWorker(null);
    const worker = new Worker(new URL("./compare.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<{ sections: DiffSection[] }>) =>
      setFromWorker({ a, b, sections: event.data.sections });
    worker.postMessage({ id: 0, a, b });
    return () => worker.terminate();
  }, [a, b, large]);
  if (!a || !b) return null;
  if (!large) return direct;
  return fromWorker && fromWorker.a === a && fromWorker.b === b ? fromWorker : null;
}
