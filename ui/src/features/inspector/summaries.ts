// Facts the inspector shows beside headers and bodies: the GraphQL operation
// a request carries, the timing split into phases for a proportional bar,
// and the category and hint of a failed upstream exchange. Pure.
import type { Timing } from "../../backend";

// ---- GraphQL --------------------------------------------------------------------

const OPERATION_MEMBER = /"operationName"\s*:\s*"((?:[^"\\]|\\.)*)"/;
const QUERY_MEMBER = /"query"\s*:\s*["{]/;
const QUERY_OPERATION = /[?&]operationName=([^&]+)/;
const QUERY_PARAM = /[?&]query=/;
const GRAPHQL_PATH = /\/graphql(\?|$)/;

const SIMPLE_ESCAPES: Record<string, string> = { b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };

function unescapeJson(text: string): string {
  return text.replace(/\\(u[0-9a-fA-F]{4}|.)/g, (_, e: string) =>
    e.length === 5 ? String.fromCharCode(parseInt(e.slice(1), 16)) : (SIMPLE_ESCAPES[e] ?? e),
  );
}

/** The operation name of a GraphQL request, or null. */
export function graphqlOperationName(body: string | null | undefined, path: string, method: string): string | null {
  const verb = method.toUpperCase();
  const target = path.split("#")[0];
  const text = body ?? "";
  const named = OPERATION_MEMBER.exec(text);
  const queried = QUERY_OPERATION.exec(target);
  const graphql =
    GRAPHQL_PATH.test(target) ||
    (verb === "POST" && (named !== null || QUERY_MEMBER.test(text))) ||
    (verb === "GET" && (queried !== null || QUERY_PARAM.test(target)));
  if (!graphql) return null;
  if (named) return unescapeJson(named[1]) || null;
  if (queried) {
    try {
      return decodeURIComponent(queried[1]) || null;
    } catch {
      return null;
    }
  }
  return null;
}

// ---- timing ---------------------------------------------------------------------

export interface TimingPhase {
  key: "dns" | "connect" | "tls" | "wait" | "download";
  label: string;
  ms: number;
  width: number;
  left: number;
}

const PHASES: [TimingPhase["key"], string, keyof Timing][] = [
  ["dns", "DNS", "dnsMs"],
  ["connect", "Connect", "connectMs"],
  ["tls", "TLS", "tlsMs"],
  ["wait", "TTFB", "ttfbMs"],
  ["download", "Download", "downloadMs"],
];

export function timingPhases(timing: Partial<Timing> | null | undefined): TimingPhase[] {
  if (!timing) return [];
  const kept = PHASES.flatMap(([key, label, member]) => {
    const ms = timing[member];
    return typeof ms === "number" && ms > 0 ? [{ key, label, ms }] : [];
  });
  const sum = kept.reduce((total, phase) => total + phase.ms, 0);
  if (kept.length === 0 || !(sum > 0)) return [];
  let left = 0;
  return kept.map((phase) => {
    const width = (phase.ms / sum) * 100;
    const placed = { ...phase, width, left };
    left += width;
    return placed;
  });
}

// ---- failures -------------------------------------------------------------------

export const FAILURE_HINTS: Record<string, string> = {
  "tls-handshake-refused":
    "客户端在 TLS 握手阶段拒绝了代理签发的证书。请先确认客户端信任 Brelvo 根证书；若系统已信任仍失败，客户端可能使用独立信任库或证书固定，可将该域名加入 HTTPS 直通列表（不解密）。",
  "tls-handshake-failed":
    "TLS 握手失败。常见原因是客户端校验证书失败或服务器明文会话被代理中断；确认信任 Brelvo 根证书后重试。",
  "upstream-connect-refused": "上游目标拒绝连接（Connection refused）——目标服务未启动，或端口不在监听。",
  "upstream-dns-failed": "无法解析目标域名（DNS 解析失败）——检查域名拼写或网络连通性。",
  "upstream-connect-timeout": "连接上游超时——目标不可达或网络缓慢。",
  "upstream-connect-failed": "连接上游失败——目标不可达。",
  "upstream-write-failed": "请求发往上游失败——连接在写请求时被对端关闭。",
  "upstream-read-timeout": "读取上游响应超时——目标服务迟迟没有回应。",
  "upstream-read-reset": "读取上游响应时连接被重置（connection reset）——对端中途断开连接。",
  "upstream-read-eof": "读取上游响应时连接被提前关闭——对端未发完整响应就断开了。",
  "upstream-read-failed": "读取上游响应失败。",
};

export function failureCategory(error: string | null | undefined): string | null {
  const category = (error ?? "").split(":")[0];
  return Object.hasOwn(FAILURE_HINTS, category) ? category : null;
}

export function failureHint(error: string | null | undefined): string | null {
  const category = failureCategory(error);
  return category ? FAILURE_HINTS[category] : null;
}
