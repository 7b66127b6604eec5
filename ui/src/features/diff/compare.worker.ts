// Compares two flows off the main thread: large bodies make the line table
// and the row list too slow for a frame. One comparison per worker; the
// messages are described in compareMessages.ts.
import { compareSections } from "./compareFlows";
import { FlowsFromMessages, type FromWorker, type ToWorker } from "./compareMessages";

const received = new FlowsFromMessages();

self.onmessage = (event: MessageEvent<ToWorker>) => {
  const flows = received.take(event.data);
  if (!flows) return;
  const answer: FromWorker = { sections: compareSections(flows.a, flows.b) };
  self.postMessage(answer);
};
