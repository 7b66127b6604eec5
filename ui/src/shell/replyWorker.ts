// The reply worker: joins, decodes and parses the large replies the shell
// sends in binary pieces (see replyParser), so that the page's main thread
// neither decodes nor parses megabytes. It keeps nothing between messages.
import { parseJoined, type ReplyParsed, type ReplyToParse } from "./replyParser";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ReplyToParse>) => void) | null;
  postMessage: (message: ReplyParsed) => void;
};

scope.onmessage = (event) => {
  const { id, pieces } = event.data;
  let frame: unknown;
  try {
    frame = parseJoined(pieces);
  } catch (error) {
    scope.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error) });
    return;
  }
  scope.postMessage({ id, ok: true, frame });
};
