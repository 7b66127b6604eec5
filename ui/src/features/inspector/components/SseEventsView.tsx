// The Events tab: server-sent events parsed from the stored body, or as the
// upstream sends them while the stream is live.
import type { SseParse } from "../../../backend";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import { CopyButton } from "../../../lib";
import { PARSED_EVENTS_LIMIT, VISIBLE_EVENTS, eventLabel, prettyEventData, splitVisibleEvents } from "../bodyDecode";

const dataMark = { [SKIP_ATTRIBUTE]: "true" };

export function SseEventsView({ record, live }: { record: SseParse; live: boolean }) {
  const { visible, hidden } = splitVisibleEvents(record.events);
  const form = record.format === "openai" ? "OpenAI stream" : record.isSse ? "Server-Sent Events" : "Not an SSE stream";
  return (
    <section className="sse-events">
      <div className="section-label">
        <span>Server-Sent Events</span> <span className="sse-format">{form}</span>
      </div>
      {live ? null : (
        <p className="sse-note">
          Parsed from the captured response body after the request completed — not a live stream.
        </p>
      )}
      {record.aggregated !== null ? (
        <div className="sse-aggregated">
          <div className="sse-aggregated-head">
            <b>Aggregated message</b> <span className="sse-badge">{record.format}</span>
            <CopyButton text={record.aggregated} label="Copy aggregated message" className="ws-copy" />
          </div>
          <pre {...dataMark}>{record.aggregated}</pre>
        </div>
      ) : null}
      {record.parseError ? (
        <p className="sse-error" {...dataMark}>
          {record.parseError}
        </p>
      ) : null}
      {record.heartbeats > 0 ? (
        <p className="sse-note">
          {`${record.heartbeats} heartbeat ${record.heartbeats === 1 ? "comment" : "comments"} (no data, per spec they carry no event)`}
        </p>
      ) : null}
      {visible.length > 0 ? (
        <div className="message-list">
          {visible.map((event, i) => (
            <article key={i} className={event.heartbeat ? "sse-event heartbeat" : "sse-event"}>
              <header>
                <b {...dataMark}>{eventLabel(event, i)}</b>
                {event.id !== null ? <span {...dataMark}>{`id ${event.id}`}</span> : null}
                {event.retry !== null ? <span>{`retry ${event.retry}ms`}</span> : null}
                {event.dataLines > 1 ? <span>{`${event.dataLines} data lines`}</span> : null}
                <CopyButton text={event.data} label="Copy event data" className="ws-copy" />
              </header>
              {event.comment !== null ? <pre className="sse-comment" {...dataMark}>{`: ${event.comment}`}</pre> : null}
              {event.data === "" ? (
                <pre className="sse-data">No data</pre>
              ) : (
                <pre className="sse-data" {...dataMark}>
                  {prettyEventData(event.data)}
                </pre>
              )}
            </article>
          ))}
        </div>
      ) : (
        <p className="ws-empty">No events were found in this response body.</p>
      )}
      {hidden > 0 ? (
        <p className="sse-note">
          {`${hidden} more ${hidden === 1 ? "event" : "events"} not rendered (showing first ${VISIBLE_EVENTS}). Copy the body or export the flow for the full stream.`}
        </p>
      ) : null}
      {record.truncated && visible.length > 0 ? (
        <p className="bp-error" role="alert">
          {`The stream was longer than ${PARSED_EVENTS_LIMIT} events and was truncated during parsing.`}
        </p>
      ) : null}
    </section>
  );
}
