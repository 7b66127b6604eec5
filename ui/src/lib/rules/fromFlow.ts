// Rules drafted from a captured flow (the rules editor confirms them before
// anything is saved).
//
//   mockFromFlow(flow)        MockConfig answering like the flow: its status
//                             (200 without one), its first response
//                             content-type header, its text response body
//   ruleFromFlow(flow, kind)  new enabled Rule: fresh UUID, name "METHOD path"
//                             cut to 64 characters, pattern host + path, and
//                             the kind's target drafted from the flow
import { stringifyBreakpointConfig } from "../request/breakpoint";
import { flowUrl } from "../request/url";
import type { Flow, HeaderPair, Rule, RuleKind } from "../types";
import {
  defaultMockConfig,
  defaultNetworkConfig,
  defaultRewriteConfig,
  stringifyMockConfig,
  stringifyNetworkConfig,
  stringifyReplyFromFlowConfig,
  stringifyRewriteConfig,
  type MockConfig,
} from "./targets";

export function mockFromFlow(flow: Flow): MockConfig {
  const contentType = (flow.responseHeaders ?? []).find(([name]) => name.toLowerCase() === "content-type");
  return {
    ...defaultMockConfig(),
    status: typeof flow.status === "number" ? flow.status : 200,
    headers: contentType ? [[contentType[0], contentType[1]] as HeaderPair] : [],
    body: flow.responseBody ?? "",
  };
}

/** A random version-4 UUID in lower-case hexadecimal. */
export function randomUuid(): string {
  if (typeof globalThis.crypto?.randomUUID === "function") return globalThis.crypto.randomUUID();
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function draftTarget(flow: Flow, kind: string): string {
  switch (kind) {
    case "map_remote":
      return flowUrl(flow);
    case "mock":
      return stringifyMockConfig(mockFromFlow(flow));
    case "rewrite":
      return stringifyRewriteConfig(defaultRewriteConfig());
    case "reply_from_flow":
      return stringifyReplyFromFlowConfig({ flowId: flow.id, refreshTimes: true });
    case "network":
      return stringifyNetworkConfig(defaultNetworkConfig());
    case "breakpoint": {
      const method = (flow.method ?? "").trim().toUpperCase();
      return stringifyBreakpointConfig({ stage: "both", method: method === "" ? null : method });
    }
    default:
      return "";
  }
}

export function ruleFromFlow(flow: Flow, kind: RuleKind): Rule {
  return {
    id: randomUuid(),
    name: Array.from(`${flow.method} ${flow.path}`).slice(0, 64).join(""),
    kind,
    pattern: `${flow.host}${flow.path}`,
    target: draftTarget(flow, kind),
    enabled: true,
  };
}
