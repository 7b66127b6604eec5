// Breakpoint rule targets and the small checks of the breakpoint and mock
// editors.
//
//   parseStatusCode(text)           integer 100–599 by the usual numeric
//                                   conversion of the trimmed text, else undefined
//   formatRemaining(ms)             countdown: "42s", "0s", "5m 00s"
//   defaultBreakpointConfig()       stage "both", any method
//   parseBreakpointConfig(target)   never throws; unreadable text: the default
//   stringifyBreakpointConfig(cfg)  compact JSON {"stage":…,"method":…}
//   stageLabel(stage)               "Request", "Response", "Request + Response"
//   describeBreakpointTarget(text)  e.g. "Request + Response · Any method"
export type BreakpointStage = "request" | "response" | "both";

export interface BreakpointConfig {
  stage: BreakpointStage;
  /** Upper-case method name, or null for any method. */
  method: string | null;
}

const stages: readonly string[] = ["request", "response", "both"];

export function parseStatusCode(text: string): number | undefined {
  const value = Number((text ?? "").trim());
  return Number.isInteger(value) && value >= 100 && value <= 599 ? value : undefined;
}

export function formatRemaining(ms: number): string {
  const seconds = Number.isFinite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0;
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}

export function defaultBreakpointConfig(): BreakpointConfig {
  return { stage: "both", method: null };
}

export function parseBreakpointConfig(target: string): BreakpointConfig {
  let value: unknown;
  try {
    value = JSON.parse(target);
  } catch {
    return defaultBreakpointConfig();
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return defaultBreakpointConfig();
  const record = value as Record<string, unknown>;
  const stage = typeof record.stage === "string" && stages.includes(record.stage) ? record.stage : "both";
  const method = typeof record.method === "string" ? record.method.trim().toUpperCase() : "";
  return {
    stage: stage as BreakpointStage,
    method: method === "" || method === "*" ? null : method,
  };
}

export function stringifyBreakpointConfig(config: BreakpointConfig): string {
  return JSON.stringify({ stage: config.stage, method: config.method ?? null });
}

export function stageLabel(stage: string): string {
  if (stage === "request") return "Request";
  if (stage === "response") return "Response";
  return "Request + Response";
}

export function describeBreakpointTarget(target: string): string {
  const config = parseBreakpointConfig(target);
  return `${stageLabel(config.stage)} · ${config.method ?? "Any method"}`;
}
