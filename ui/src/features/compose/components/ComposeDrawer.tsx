// The compose drawer: write a request by hand (or edit one prepared from a
// captured request) and send it; the answer becomes a new flow.
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";
import { trackFeature } from "../../../backend";
import {
  checkHttpUrl,
  composeMethods,
  formatHeaderText,
  parseHeaderText,
  ToolDrawer,
  validateComposeRequest,
  type ComposeRequest,
  type Flow,
} from "../../../lib";
import { useToolText } from "../../../i18n";
import { useComposeRequest } from "../api/composeWrites";

export interface ComposeDrawerProps {
  initial: ComposeRequest;
  onClose: () => void;
  /** The recorded flow; one whose send failed carries its `error`, and the drawer stays open. */
  onSent: (flow: Flow) => void;
}

export function ComposeDrawer({ initial, onClose, onSent }: ComposeDrawerProps) {
  const [request, setRequest] = useState(initial);
  const [headerText, setHeaderText] = useState(() => formatHeaderText(initial.headers ?? []));
  const [error, setError] = useState("");
  const compose = useComposeRequest();
  const tx = useToolText();
  const parsed = useMemo(() => parseHeaderText(headerText), [headerText]);
  const toSend: ComposeRequest = { ...request, headers: parsed.headers };
  const urlMessage = checkHttpUrl(request.url) === undefined ? "URL must start with http:// or https://" : "";
  const valid = validateComposeRequest(toSend).ok;
  const entry = initial.url !== "" ? "from-flow" : "manual";
  // A request prepared from a flow keeps its method (PROPFIND, PURGE…), so
  // the list offers it too and shows what will be sent.
  const methods: readonly string[] =
    request.method === "" || (composeMethods as readonly string[]).includes(request.method)
      ? composeMethods
      : [...composeMethods, request.method];

  const send = () => {
    setError("");
    compose.mutate(toSend, {
      onSuccess: (flow) => {
        onSent(flow);
        // The backend records a send that failed upstream (refused port,
        // unknown host) as a flow with its error: shown here as well, since
        // the inspector has no notice for such a text.
        if (flow.error) {
          trackFeature("compose", { entry, result: "error" });
          setError(flow.error);
          return;
        }
        trackFeature("compose", { entry, result: "success" });
      },
      onError: (failure) => {
        trackFeature("compose", { entry, result: "error" });
        setError(String(failure));
      },
    });
  };

  return (
    <ToolDrawer title="Compose" closeLabel="Close compose" onClose={onClose}>
      <div className="form">
        <label>
          <span>Method &amp; URL</span>
          <div className="compose-form">
            <select
              value={request.method}
              aria-label="Request method"
              title="Request method"
              onChange={(e) => setRequest({ ...request, method: e.target.value })}
            >
              {methods.map((method) => (
                <option key={method} value={method}>
                  {method}
                </option>
              ))}
            </select>
            <input
              value={request.url}
              placeholder="https://api.example.com/v1/users"
              spellCheck={false}
              aria-label="Request URL"
              title="Request URL"
              onChange={(e) => setRequest({ ...request, url: e.target.value })}
            />
          </div>
          {urlMessage ? (
            <p className="bp-error" role="alert">
              {urlMessage}
            </p>
          ) : null}
        </label>
        <label>
          <span>
            Headers <small>one per line, Name: value</small>
          </span>
          <textarea
            rows={6}
            spellCheck={false}
            aria-label="Request headers"
            title="Request headers"
            value={headerText}
            onChange={(e) => setHeaderText(e.target.value)}
          />
          {parsed.errors.length > 0 ? (
            <p className="bp-error" role="alert">
              {parsed.errors.join(" · ")}
            </p>
          ) : null}
        </label>
        <label>
          <span>Body</span>
          <textarea
            rows={6}
            spellCheck={false}
            aria-label="Request body"
            title="Request body"
            value={request.body}
            onChange={(e) => setRequest({ ...request, body: e.target.value })}
          />
        </label>
        <button
          type="button"
          className="primary"
          disabled={compose.isPending || parsed.errors.length > 0 || !valid}
          onClick={send}
        >
          <Plus size={14} aria-hidden="true" /> {compose.isPending ? tx("Sending…") : "Send"}
        </button>
        {error ? (
          <p className="bp-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </ToolDrawer>
  );
}
