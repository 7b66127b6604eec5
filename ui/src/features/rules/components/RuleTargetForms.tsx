// The forms of the rule kinds whose target is a JSON record. Each reads the
// working rule's target on every change and writes the whole record back
// as compact JSON.
import type { ReactNode } from "react";
import {
  formatHeaderText,
  parseBreakpointConfig,
  parseHeaderText,
  parseMockConfig,
  parseNetworkConfig,
  parseReplyFromFlowConfig,
  parseRewriteConfig,
  parseStatusCode,
  patchNetworkConfig,
  patchRewriteConfig,
  stringifyBreakpointConfig,
  stringifyMockConfig,
  stringifyReplyFromFlowConfig,
  type BreakpointStage,
  type MockConfig,
  type ReplyFromFlowConfig,
} from "../../../lib";
import { useToolText } from "../../../i18n";
import { readDigits, splitNames } from "../ruleEditing";

// Texts the forms keep beside the record (filled when the drawer opens and
// whenever the editing id or the kind changes).
export interface FormTexts {
  status: string;
  mockHeaders: string;
  requestHeaders: string;
  responseHeaders: string;
  requestBody: string;
  responseBody: string;
}

export function formTextsOf(kind: string, target: string): FormTexts {
  const mock = parseMockConfig(target);
  const rewrite = parseRewriteConfig(target);
  return {
    status: kind === "mock" ? String(mock.status) : "",
    mockHeaders: formatHeaderText(Array.isArray(mock.headers) ? mock.headers : []),
    requestHeaders: formatHeaderText(Array.isArray(rewrite.setHeaders) ? rewrite.setHeaders : []),
    responseHeaders: formatHeaderText(Array.isArray(rewrite.responseSetHeaders) ? rewrite.responseSetHeaders : []),
    requestBody: typeof rewrite.body === "string" ? rewrite.body : "",
    responseBody: typeof rewrite.responseBody === "string" ? rewrite.responseBody : "",
  };
}

export interface TargetFormProps {
  target: string;
  onTarget: (target: string) => void;
  texts: FormTexts;
  onTexts: (texts: FormTexts) => void;
}

const validPairs = (text: string) => parseHeaderText(text).headers;

function Field(props: { label: string; hint?: string; children: ReactNode }) {
  const tx = useToolText();
  return (
    <label>
      <span>
        {tx(props.label.trim())}
        {props.hint ? <small>{tx(props.hint)}</small> : null}
      </span>
      {props.children}
    </label>
  );
}

function NumberField(props: { label: string; hint?: string; value: number; onValue: (value: number) => void }) {
  return (
    <Field label={props.label} hint={props.hint}>
      <input
        inputMode="numeric"
        value={String(props.value)}
        onChange={(e) => props.onValue(readDigits(e.target.value))}
      />
    </Field>
  );
}

function Segments<T extends string>(props: {
  group: string;
  options: readonly (readonly [T, string])[];
  active: T;
  onChoose: (value: T) => void;
}) {
  const tx = useToolText();
  return (
    <div className="bp-stage-seg" role="group" aria-label={props.group}>
      {props.options.map(([value, caption]) => (
        <button
          key={value}
          type="button"
          className={value === props.active ? "active" : ""}
          aria-pressed={value === props.active}
          onClick={() => props.onChoose(value)}
        >
          {tx(caption)}
        </button>
      ))}
    </div>
  );
}

const methods = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];
const stages = [
  ["request", "Request"],
  ["response", "Response"],
  ["both", "Request + Response"],
] as const;

export function BreakpointForm({ target, onTarget }: TargetFormProps) {
  const config = parseBreakpointConfig(target);
  return (
    <>
      <Field label="Pause on">
        <Segments<BreakpointStage>
          group="Breakpoint stage"
          options={stages}
          active={config.stage}
          onChoose={(stage) => onTarget(stringifyBreakpointConfig({ ...config, stage }))}
        />
      </Field>
      <Field label="Method">
        <select
          value={config.method ?? ""}
          onChange={(e) => onTarget(stringifyBreakpointConfig({ ...config, method: e.target.value || null }))}
        >
          <option value="">Any method</option>
          {methods.map((method) => (
            <option key={method} value={method}>
              {method}
            </option>
          ))}
        </select>
      </Field>
    </>
  );
}

const headerHint = "one per line, Name: value";

export function MockForm({ target, onTarget, texts, onTexts }: TargetFormProps) {
  const config = parseMockConfig(target);
  const write = (patch: Partial<MockConfig>) => onTarget(stringifyMockConfig({ ...parseMockConfig(target), ...patch }));
  const tx = useToolText();
  return (
    <>
      <Field label="Status">
        <input
          inputMode="numeric"
          value={texts.status}
          onChange={(e) => {
            const status = parseStatusCode(e.target.value);
            onTexts({ ...texts, status: e.target.value });
            if (status !== undefined) write({ status });
          }}
        />
      </Field>
      <Field label="Response headers " hint={headerHint}>
        <textarea
          rows={3}
          spellCheck={false}
          value={texts.mockHeaders}
          onChange={(e) => {
            onTexts({ ...texts, mockHeaders: e.target.value });
            write({ headers: validPairs(e.target.value) });
          }}
        />
      </Field>
      <Field label="Response body">
        <textarea
          rows={4}
          spellCheck={false}
          value={typeof config.body === "string" ? config.body : ""}
          onChange={(e) => write({ body: e.target.value })}
        />
      </Field>
      <NumberField
        label="Delay before responding (ms)"
        value={Number(config.delayMs) || 0}
        onValue={(delayMs) => write({ delayMs })}
      />
      <label className="rule-check">
        <input
          type="checkbox"
          checked={config.disconnect === true}
          onChange={(e) => write({ disconnect: e.target.checked })}
        />
        <span>{tx("Drop the connection instead of responding")}</span>
      </label>
    </>
  );
}

type BreakMode = "none" | "timeout" | "close" | "reset";
const breakModes = [
  ["none", "None"],
  ["timeout", "timeout"],
  ["close", "close"],
  ["reset", "reset"],
] as const;

export function NetworkForm({ target, onTarget }: TargetFormProps) {
  const config = parseNetworkConfig(target);
  const mode: BreakMode = config.reset ? "reset" : config.close ? "close" : config.timeout ? "timeout" : "none";
  const write = (patch: Parameters<typeof patchNetworkConfig>[1]) => onTarget(patchNetworkConfig(target, patch));
  return (
    <>
      <NumberField
        label="Delay before forwarding (ms)"
        value={Number(config.delayMs) || 0}
        onValue={(delayMs) => write({ delayMs })}
      />
      <Field label="Break connection">
        <Segments<BreakMode>
          group="Break connection mode"
          options={breakModes}
          active={mode}
          onChoose={(chosen) =>
            write({ timeout: chosen === "timeout", close: chosen === "close", reset: chosen === "reset" })
          }
        />
      </Field>
      <NumberField
        label="Upload limit (KB/s) "
        hint="0 = unlimited"
        value={Number(config.uploadKbps) || 0}
        onValue={(uploadKbps) => write({ uploadKbps })}
      />
      <NumberField
        label="Download limit (KB/s) "
        hint="0 = unlimited"
        value={Number(config.downloadKbps) || 0}
        onValue={(downloadKbps) => write({ downloadKbps })}
      />
    </>
  );
}

const removeHint = "comma separated, case-insensitive";
const keptHint = "kept as the original until replacement is enabled";
const joinNames = (names: unknown) => (Array.isArray(names) ? names.join(", ") : "");

export function RewriteForm({ target, onTarget, texts, onTexts }: TargetFormProps) {
  const tx = useToolText();
  const config = parseRewriteConfig(target);
  const write = (patch: Parameters<typeof patchRewriteConfig>[1]) => onTarget(patchRewriteConfig(target, patch));
  const side = (response: boolean) => {
    const headersKey = response ? "responseHeaders" : "requestHeaders";
    const bodyKey = response ? "responseBody" : "requestBody";
    const replacing = (response ? config.responseBody : config.body) !== null;
    const prefix = response ? "Response" : "Request";
    return (
      <>
        <Field label={`${prefix} · Set headers `} hint={headerHint}>
          <textarea
            rows={3}
            spellCheck={false}
            value={texts[headersKey]}
            onChange={(e) => {
              onTexts({ ...texts, [headersKey]: e.target.value });
              const pairs = validPairs(e.target.value);
              write(response ? { responseSetHeaders: pairs } : { setHeaders: pairs });
            }}
          />
        </Field>
        <Field label={`${prefix} · Remove headers `} hint={removeHint}>
          <input
            spellCheck={false}
            value={joinNames(response ? config.responseRemoveHeaders : config.removeHeaders)}
            onChange={(e) => {
              const names = splitNames(e.target.value);
              write(response ? { responseRemoveHeaders: names } : { removeHeaders: names });
            }}
          />
        </Field>
        <label className="rule-check">
          <input
            type="checkbox"
            checked={replacing}
            onChange={(e) => {
              const body = e.target.checked ? texts[bodyKey] : null;
              write(response ? { responseBody: body } : { body });
            }}
          />
          <span>{tx(`Replace ${response ? "response" : "request"} body`)}</span>
        </label>
        <Field label={`${prefix} body `} hint={replacing ? undefined : keptHint}>
          <textarea
            rows={4}
            spellCheck={false}
            value={texts[bodyKey]}
            onChange={(e) => {
              onTexts({ ...texts, [bodyKey]: e.target.value });
              if (replacing) write(response ? { responseBody: e.target.value } : { body: e.target.value });
            }}
          />
        </Field>
      </>
    );
  };
  return (
    <>
      {side(false)}
      <NumberField
        label="Delay before forwarding (ms)"
        value={Number(config.delayMs) || 0}
        onValue={(delayMs) => write({ delayMs })}
      />
      {side(true)}
    </>
  );
}

export function ReplyFromFlowForm({ target, onTarget }: TargetFormProps) {
  const config = parseReplyFromFlowConfig(target);
  const write = (patch: Partial<ReplyFromFlowConfig>) =>
    onTarget(stringifyReplyFromFlowConfig({ ...parseReplyFromFlowConfig(target), ...patch }));
  const tx = useToolText();
  const flowId = typeof config.flowId === "string" ? config.flowId : "";
  return (
    <>
      <Field label="Source flow ID " hint="the captured session whose response is replayed">
        <input
          spellCheck={false}
          placeholder="flow id"
          value={flowId}
          onChange={(e) => write({ flowId: e.target.value })}
        />
      </Field>
      <label className="rule-check">
        <input
          type="checkbox"
          checked={config.refreshTimes !== false}
          onChange={(e) => write({ refreshTimes: e.target.checked })}
        />
        <span>{tx("Refresh time headers (Date, Expires) to now")}</span>
      </label>
      {flowId === "" ? (
        <p className="bp-error" role="alert">
          {tx("A flow ID is required; without it the rule errors instead of reaching the upstream.")}
        </p>
      ) : null}
    </>
  );
}

export const targetForms: Record<string, (props: TargetFormProps) => ReactNode> = {
  breakpoint: BreakpointForm,
  mock: MockForm,
  network: NetworkForm,
  rewrite: RewriteForm,
  reply_from_flow: ReplyFromFlowForm,
};
