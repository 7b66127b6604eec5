// Compares two flows off the main thread: large bodies make the line table
// and the row list too slow for a frame.
import { compareFlows } from "./compareFlows";
import type { Flow } from "../../lib";

self.onmessage = (event: MessageEvent<{ id: number; a: Flow; b: Flow }>) => {
  const { id, a, b } = event.data;
  const { sections } = compareFlows(a, b);
  self.postMessage({ id, sections });
};
