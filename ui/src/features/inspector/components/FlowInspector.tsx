// The right-hand panel: everything about the selected flow. The workspace
// passes the list summary first and the full record once it arrives. Every
// node that shows captured data carries the translator's skip mark.
import { useState, type KeyboardEvent } from "react";
import { Flag, GitCompare, NotebookPen, PanelRightClose, Pause, Plus, RotateCcw, ShieldOff, X } from "lucide-react";
import { isLiveStream, liveParse, type LiveSseRecord } from "../../../backend";
import { SKIP_ATTRIBUTE } from "../../../i18n";
import {
  CopyButton,
  flagColors,
  flagLabels,
  hitBadge,
  hitDescription,
  hitTone,
  normalizeFlag,
  sizeText,
  statusTone,
  type FlagColor,
  type Flow,
  type HeaderPair,
} from "../../../lib";

import { contentClass } from "../bodyClass";
import { charsetOf, isEventStream, showsEventStream } from "../bodyDecode";
import { modeLabels, modesOf, type BodyMode } from "../bodyModes";
import { failureCategory, failureHint, graphqlOperationName, timingPhases } from "../summaries";
import { useSseParse, useWebSocketMessages } from "../api/inspectorQueries";
import { BodyViewer, bytesCopyText } from "./BodyViewer";
import { SseEventsView } from "./SseEventsView";
import { initialWebSocketViewState, WebSocketMessagesView, type WebSocketViewState } from "./WebSocketMessagesView";

export interface FlowInspectorProps {
  flow: Flow;
  liveSse?: LiveSseRecord | null;
  onCollapse: () => void;
  onCreateRule: () => void;
  onRepeat: () => void;
  onCompose: () => void;
  onDiff: () => void;
  onSaveMeta: (flag: FlagColor | null, note: string) => Promise<unknown>;
  repeatLabel: string;
}

type Tab = "request" | "response" | "events" | "messages";
const dataMark = { [SKIP_ATTRIBUTE]: "true" };

export function FlowInspector(props: FlowInspectorProps) {
  const { flow, liveSse } = props;
  // The tab belongs to one flow: another flow (or the same one coming back)
  // starts on its own first tab, never on the tab chosen before.
  const initialTab: Tab = flow.websocket ? "messages" : "response";
  const tabKey = `${flow.id}:${flow.websocket}`;
  const [tabOf, setTabOf] = useState<{ key: string; tab: Tab }>({ key: tabKey, tab: initialTab });
  if (tabOf.key !== tabKey) setTabOf({ key: tabKey, tab: initialTab });
  const tab = tabOf.key === tabKey ? tabOf.tab : initialTab;
  const setTab = (next: Tab) => setTabOf({ key: tabKey, tab: next });

  const [wsState, setWsState] = useState<WebSocketViewState>(initialWebSocketViewState);
  const messagesQuery = useWebSocketMessages(flow.id, flow.websocket);
  const messages = flow.websocket ? (messagesQuery.data ?? []) : [];

  const parseWanted =
    !flow.websocket &&
    (isEventStream(flow.responseHeaders) || flow.responseBody.startsWith("data:") || flow.responseBody.startsWith(":"));
  const parse = useSseParse(flow.id, parseWanted);
  const live = isLiveStream(liveSse) ? liveSse! : null;
  const eventRecord = live ? liveParse(live, parse.data) : showsEventStream(flow, parse.data) ? parse.data : null;
  const eventsApply = live !== null || showsEventStream(flow, parse.data);

  const requestSide = tab === "request";
  const side = requestSide ? "request" : "response";
  const headers: HeaderPair[] = requestSide ? flow.requestHeaders : flow.responseHeaders;
  const body = requestSide ? flow.requestBody : flow.responseBody;
  const bodyBase64 = (requestSide ? flow.requestBodyBase64 : flow.responseBodyBase64) ?? "";
  const contentType = headers.find(([name]) => name.toLowerCase() === "content-type")?.[1] ?? "";
  const cls = contentClass(contentType);
  const mediaType = contentType.split(";")[0].trim() || "application/octet-stream";
  const charset = charsetOf(contentType);

  // A body kept only as bytes offers the forms of bytes whatever its class;
  // an image is drawn from its bytes unless they are not one.
  const bytesOnly = body === "" && bodyBase64 !== "";
  const imageKey = `${flow.id}:${side}`;
  const [brokenImage, setBrokenImage] = useState<string | null>(null);
  const drawsImage = cls === "image" && bodyBase64 !== "" && brokenImage !== imageKey;
  const unsavedImage = cls === "image" && bodyBase64 === "" && body === "";
  const offered: BodyMode[] = bytesOnly || cls === "image" ? ["raw", "hex"] : modesOf(cls);

  // The mode starts at the default of what is shown each time the tab or the
  // body's class changes, also when an earlier combination comes back.
  const modeKey = `${tab}:${cls}:${bytesOnly}`;
  const [modeOf, setModeOf] = useState<{ key: string; mode: BodyMode }>({ key: modeKey, mode: offered[0] });
  if (modeOf.key !== modeKey) setModeOf({ key: modeKey, mode: offered[0] });
  const mode = modeOf.key === modeKey ? modeOf.mode : offered[0];

  const status = flow.status ?? null;
  const phases = timingPhases(flow.timing);
  const graphql = graphqlOperationName(flow.requestBody, flow.path, flow.method);
  const hello = [
    flow.clientSni ? `SNI ${flow.clientSni}` : null,
    flow.clientAlpn && flow.clientAlpn.length > 0 ? `ALPN ${flow.clientAlpn.join(", ")}` : null,
  ].filter((part): part is string => part !== null);
  const category = flow.origin === "passthrough" ? null : failureCategory(flow.error);

  return (
    <aside className="detail">
      <div className="detail-head" data-drag-region="">
        {[
          { Icon: Pause, title: "Create a Breakpoint rule from this request", label: "", run: props.onCreateRule },
          {
            Icon: RotateCcw,
            title: `Repeat (${props.repeatLabel})`,
            label: "Repeat this request",
            run: props.onRepeat,
          },
          { Icon: Plus, title: "Compose a request from this one", label: "", run: props.onCompose },
          { Icon: GitCompare, title: "Compare with another request", label: "", run: props.onDiff },
        ].map(({ Icon, title, label, run }) => (
          <button key={title} type="button" className="icon" title={title} aria-label={label || title} onClick={run}>
            <Icon size={13} aria-hidden="true" />
          </button>
        ))}
        <button type="button" className="icon pane-toggle" title="Collapse details" onClick={props.onCollapse}>
          <PanelRightClose size={13} aria-hidden="true" />
        </button>
      </div>
      {flow.origin === "passthrough" ? (
        <div className="passthrough-notice" role="alert">
          <ShieldOff size={14} aria-hidden="true" />
          {" 不可检查 — "}
          <span {...dataMark}>{flow.error || "CONNECT 直通，代理不解析流量"}</span>
          {"。域名 "}
          <span {...dataMark}>{flow.host}</span>
          {" 已在直通白名单中，连接未被解密，规则/断点/检查器均无效。"}
        </div>
      ) : category ? (
        <div className="flow-failure-notice" role="alert">
          <code className="failure-code" title={flow.error ?? ""} {...dataMark}>
            {category}
          </code>
          <span className="failure-hint">{failureHint(flow.error)}</span>
        </div>
      ) : null}
      <FlagAndNote key={`meta-${flow.id}`} flow={flow} onSaveMeta={props.onSaveMeta} />
      {flow.ruleHits && flow.ruleHits.length > 0 ? (
        <details key={`hits-${flow.id}`} className="rule-hits" aria-label="Rule hits">
          <summary>
            {"Rule hits "}
            {flow.ruleHits.length}
          </summary>
          <ul>
            {flow.ruleHits.map((hit, i) => (
              <li key={`${hit.id}-${i}`} className={`tone-${hitTone(hit.action)}`}>
                <span className={`rule-chip tone-${hitTone(hit.action)}`}>{hitBadge(hit.action)}</span>{" "}
                <b {...dataMark}>{hit.name}</b> <code {...dataMark}>{hit.kind}</code>{" "}
                <small>{hitDescription(hit.action)}</small>
              </li>
            ))}
          </ul>
        </details>
      ) : null}
      <div className="tabs" role="tablist">
        <TabButton tab="request" current={tab} onSelect={setTab}>
          Request
        </TabButton>
        <TabButton tab="response" current={tab} onSelect={setTab}>
          Response
        </TabButton>
        {eventsApply ? (
          <TabButton
            tab="events"
            current={tab}
            onSelect={setTab}
            title={
              live
                ? "Live stream — events appear as the upstream sends them"
                : "Parsed from the captured body after completion"
            }
          >
            {"Events "}
            <span className="count">{eventRecord?.events.length ?? 0}</span>
          </TabButton>
        ) : null}
        {flow.websocket ? (
          <TabButton tab="messages" current={tab} onSelect={setTab}>
            {"Messages "}
            <span className="count">{messages.length}</span>
          </TabButton>
        ) : null}
      </div>
      <div className="metrics">
        <div>
          <small>Status</small>
          <b className={statusTone(status)} {...dataMark}>
            {status ?? "—"}
          </b>
        </div>
        <div>
          <small>Duration</small>
          <b {...dataMark}>{`${flow.durationMs ?? "—"} ms`}</b>
        </div>
        <div>
          <small>Size</small>
          <b {...dataMark}>{sizeText(requestSide ? flow.requestSize : flow.responseSize)}</b>
        </div>
        {flow.connectionId ? (
          <div>
            <small>Connection</small>
            <b title={flow.connectionId} {...dataMark}>
              {flow.connectionId.slice(0, 8)}
            </b>
          </div>
        ) : null}
      </div>
      {phases.length > 0 ? (
        <section className="timing" aria-label="Timing">
          <div className="timing-bar" role="img" aria-label="Network timing by phase">
            {phases.map((p) => (
              <span
                key={p.key}
                className={`timing-seg timing-${p.key}`}
                style={{ left: `${p.left}%`, width: `${p.width}%` }}
                title={`${p.label} ${p.ms} ms`}
              />
            ))}
          </div>
          <ul className="timing-list">
            {phases.map((p) => (
              <li key={p.key}>
                <small>{p.label}</small> <b {...dataMark}>{`${p.ms} ms`}</b>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {graphql ? (
        <div className="graphql-line">
          <small>GraphQL</small>{" "}
          <b title={graphql} {...dataMark}>
            {graphql}
          </b>
        </div>
      ) : null}
      {hello.length > 0 ? (
        <div className="client-hello">
          <small>ClientHello</small> <span {...dataMark}>{hello.join(" · ")}</span>
        </div>
      ) : null}
      {tab === "messages" && flow.websocket ? (
        <WebSocketMessagesView flow={flow} messages={messages} state={wsState} onState={setWsState} />
      ) : tab === "events" && eventRecord ? (
        <SseEventsView record={eventRecord} live={live !== null} />
      ) : (
        <>
          <section className="headers-section">
            <div className="section-label">
              <span>{requestSide ? "Request headers" : "Response headers"}</span>{" "}
              <span className="count">{headers.length}</span>
              <CopyButton
                text={headers.map(([n, v]) => `${n}: ${v}`).join("\n")}
                label={requestSide ? "Copy all request headers" : "Copy all response headers"}
                className="label-copy"
              />
            </div>
            <table className="headers">
              <tbody>
                {headers.map(([name, value], i) => (
                  <tr key={`${side}-${i}`}>
                    <td>
                      <code {...dataMark}>{name}</code>
                    </td>
                    <td {...dataMark}>{value}</td>
                    <td>
                      <CopyButton text={`${name}: ${value}`} label={`Copy ${name}`} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
          <section className="body">
            <div className="section-label">
              <span>Body</span>
              {!drawsImage && !unsavedImage ? (
                <div className="body-formats" role="group" aria-label="Body format">
                  {offered.map((m) => (
                    <button
                      key={m}
                      type="button"
                      className={m === mode ? "active" : undefined}
                      aria-pressed={m === mode}
                      onClick={() => setModeOf({ key: modeKey, mode: m })}
                    >
                      {modeLabels[m]}
                    </button>
                  ))}
                </div>
              ) : null}
              {body !== "" || bodyBase64 !== "" ? (
                <CopyButton
                  text={body !== "" ? body : () => bytesCopyText(bodyBase64, charset)}
                  label="Copy body"
                  className="label-copy"
                />
              ) : null}
            </div>
            {drawsImage ? (
              <img
                key={imageKey}
                className="body-image"
                src={`data:${mediaType};base64,${bodyBase64}`}
                alt={`${flow.method} ${flow.path}`}
                onError={() => setBrokenImage(imageKey)}
              />
            ) : unsavedImage ? (
              <p className="body-note">
                {`识别为图片正文（${mediaType}），但本次捕获未保存二进制数据（Base64 为空），无法预览。`}
              </p>
            ) : (
              <BodyViewer
                body={body}
                bodyBase64={bodyBase64 || undefined}
                format={mode}
                charset={charset}
                note={
                  cls === "image" && bodyBase64 !== ""
                    ? "These bytes are not an image this window can draw."
                    : !requestSide && flow.responseBodyTruncated
                      ? "正文已截断 — 只在附近保留部分内容。"
                      : undefined
                }
              />
            )}
          </section>
        </>
      )}
    </aside>
  );
}

function TabButton(props: {
  tab: Tab;
  current: Tab;
  onSelect: (tab: Tab) => void;
  title?: string;
  children: React.ReactNode;
}) {
  const active = props.tab === props.current;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      className={active ? "active" : undefined}
      title={props.title}
      onClick={() => props.onSelect(props.tab)}
    >
      {props.children}
    </button>
  );
}

function FlagAndNote({ flow, onSaveMeta }: Pick<FlowInspectorProps, "flow" | "onSaveMeta">) {
  const current = normalizeFlag(flow.flag) ?? null;
  const [note, setNote] = useState(flow.comment ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = (flag: FlagColor | null, text: string) => {
    setSaving(true);
    setError(null);
    onSaveMeta(flag, text).then(
      () => setSaving(false),
      (e: unknown) => {
        setSaving(false);
        setError(e instanceof Error ? e.message : String(e));
      },
    );
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      save(current, note.trim());
    }
  };
  return (
    <section className="flow-meta" aria-label="Flag and notes">
      <div className="flag-row">
        <label>
          <Flag size={13} aria-hidden="true" />
          {" 标记"}
        </label>
        <div role="group" aria-label="Color flag">
          {flagColors.map((color) => (
            <button
              key={color}
              type="button"
              className={`flag-swatch flag-${color}${color === current ? " active" : ""}`}
              title={`${flagLabels[color]} flag`}
              aria-label={`${flagLabels[color]} flag`}
              aria-pressed={color === current}
              disabled={saving}
              onClick={() => save(color === current ? null : color, note)}
            />
          ))}
          <button
            type="button"
            className="flag-clear"
            title="Clear flag"
            aria-label="Clear flag"
            disabled={saving || current === null}
            onClick={() => save(null, note)}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="note-row">
        <label htmlFor={`note-${flow.id}`}>
          <NotebookPen size={13} aria-hidden="true" />
          {" 备注"}
        </label>
        <textarea
          id={`note-${flow.id}`}
          rows={1}
          value={note}
          placeholder="Add a note for this session; save an empty note to clear it"
          disabled={saving}
          onChange={(e) => setNote(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" title="Save note (⌘↵)" disabled={saving} onClick={() => save(current, note.trim())}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
      {error !== null ? (
        <p className="meta-error" role="alert">
          {"保存失败："}
          <span {...dataMark}>{error}</span>
        </p>
      ) : null}
    </section>
  );
}
