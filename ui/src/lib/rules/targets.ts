// Target records of the rule kinds whose `target` is JSON (mock, rewrite,
// reply_from_flow, network; breakpoint lives with the breakpoint helpers).
//
//   parseMockConfig / parseRewriteConfig / parseReplyFromFlowConfig /
//   parseNetworkConfig (target)      never throw: unreadable text gives the
//       defaults; otherwise the defaults with the stored members laid over
//       them, members unknown to the record carried along after the others
//   stringifyMockConfig / … (record) compact JSON, the record's members in
//       their own order, then the carried ones
//   patchRewriteConfig / patchNetworkConfig (target, partial)  read, lay the
//       partial's members over, write again
//   valueWhen(flag, value)           value when flag is set, else null
import type { HeaderPair } from "../types";

export interface MockConfig {
  status: number;
  headers: HeaderPair[];
  body: string;
  delayMs: number;
  disconnect: boolean;
  [carried: string]: unknown;
}

export interface RewriteConfig {
  setHeaders: HeaderPair[];
  removeHeaders: string[];
  body: string | null;
  delayMs: number;
  responseSetHeaders: HeaderPair[];
  responseRemoveHeaders: string[];
  responseBody: string | null;
  [carried: string]: unknown;
}

export interface ReplyFromFlowConfig {
  flowId: string;
  refreshTimes: boolean;
  [carried: string]: unknown;
}

export interface NetworkConfig {
  delayMs: number;
  timeout: boolean;
  close: boolean;
  reset: boolean;
  uploadKbps: number;
  downloadKbps: number;
  [carried: string]: unknown;
}

export const defaultMockConfig = (): MockConfig => ({
  status: 200,
  headers: [],
  body: "",
  delayMs: 0,
  disconnect: false,
});

export const defaultRewriteConfig = (): RewriteConfig => ({
  setHeaders: [],
  removeHeaders: [],
  body: null,
  delayMs: 0,
  responseSetHeaders: [],
  responseRemoveHeaders: [],
  responseBody: null,
});

export const defaultReplyFromFlowConfig = (): ReplyFromFlowConfig => ({ flowId: "", refreshTimes: true });

export const defaultNetworkConfig = (): NetworkConfig => ({
  delayMs: 0,
  timeout: false,
  close: false,
  reset: false,
  uploadKbps: 0,
  downloadKbps: 0,
});

// Only a JSON object has members to lay over the defaults; any other JSON
// value (a number, a list, null) reads as the defaults.
function readOver<T extends object>(defaults: T, target: string): T {
  let stored: unknown;
  try {
    stored = JSON.parse(target);
  } catch {
    return defaults;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return defaults;
  return { ...defaults, ...(stored as object) };
}

// Compact JSON with the record's own members first, in the record's order.
function writeInOrder(order: readonly string[], record: Record<string, unknown>): string {
  const keys = [...order, ...Object.keys(record).filter((key) => !order.includes(key))];
  const members = keys
    .filter((key) => Object.hasOwn(record, key) && record[key] !== undefined)
    .map((key) => `${JSON.stringify(key)}:${JSON.stringify(record[key])}`);
  return `{${members.join(",")}}`;
}

function definedMembers(partial: object): Record<string, unknown> {
  return Object.fromEntries(Object.entries(partial).filter(([, value]) => value !== undefined));
}

const mockOrder = Object.keys(defaultMockConfig());
const rewriteOrder = Object.keys(defaultRewriteConfig());
const replyOrder = Object.keys(defaultReplyFromFlowConfig());
const networkOrder = Object.keys(defaultNetworkConfig());

export const parseMockConfig = (target: string): MockConfig => readOver(defaultMockConfig(), target);
export const parseRewriteConfig = (target: string): RewriteConfig => readOver(defaultRewriteConfig(), target);
export const parseReplyFromFlowConfig = (target: string): ReplyFromFlowConfig =>
  readOver(defaultReplyFromFlowConfig(), target);
export const parseNetworkConfig = (target: string): NetworkConfig => readOver(defaultNetworkConfig(), target);

export const stringifyMockConfig = (config: MockConfig): string => writeInOrder(mockOrder, config);
export const stringifyRewriteConfig = (config: RewriteConfig): string => writeInOrder(rewriteOrder, config);
export const stringifyReplyFromFlowConfig = (config: ReplyFromFlowConfig): string => writeInOrder(replyOrder, config);
export const stringifyNetworkConfig = (config: NetworkConfig): string => writeInOrder(networkOrder, config);

export function patchRewriteConfig(target: string, partial: Partial<RewriteConfig>): string {
  return stringifyRewriteConfig({ ...parseRewriteConfig(target), ...definedMembers(partial) });
}

export function patchNetworkConfig(target: string, partial: Partial<NetworkConfig>): string {
  return stringifyNetworkConfig({ ...parseNetworkConfig(target), ...definedMembers(partial) });
}

export function valueWhen<T>(flag: boolean, value: T): T | null {
  return flag ? value : null;
}
