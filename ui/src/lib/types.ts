// The record shapes the pure modules read. The backend client's records are
// re-exported as they are; `Flow` is the reading shape: the same keys, with
// those that the helpers treat as "absent counts as …" made optional and the
// enumerations widened to text, so the backend's `Flow` (and test data) is
// assignable to it.
import type { Flow as BackendFlow, FlowOrigin, HeaderPair, RuleHit, Timing } from "../backend/types";

export type {
  ClientApp,
  FlowOrigin,
  HarExport,
  HarImport,
  HeaderPair,
  Rule,
  RuleHit,
  RuleHitAction,
  RuleKind,
  Timing,
} from "../backend/types";

/** One captured exchange as the helpers read it (a summary has empty bodies). */
export interface Flow {
  id: string;
  method: string;
  scheme: string;
  host: string;
  port: number;
  path: string;
  status?: number | null;
  startedAt: number;
  durationMs?: number | null;
  requestSize: number;
  responseSize: number;
  requestHeaders: HeaderPair[];
  responseHeaders: HeaderPair[];
  requestBody: string;
  responseBody: string;
  requestBodyBase64?: string;
  responseBodyBase64?: string;
  responseBodyTruncated?: boolean;
  error?: string | null;
  websocket: boolean;
  /** "live" when absent. */
  origin?: FlowOrigin | string;
  timing?: Timing | null;
  ruleHits?: RuleHit[];
  flag?: string;
  comment?: string;
  clientSni?: string;
  clientAlpn?: string[];
  connectionId?: string;
  seq?: number;
}

export type FlowSummary = Flow;

// The backend's record must stay readable by every helper.
type Assignable<T extends Flow> = T;
export type BackendFlowIsReadable = Assignable<BackendFlow>;
