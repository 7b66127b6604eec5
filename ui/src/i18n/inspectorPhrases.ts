// The inspector's own English texts that the main phrase table does not
// hold, with their Chinese, and the rules for its texts with numbers. Kept
// apart from the main table so that each view's texts stay together.
import type { RewriteRule } from "./translatePhrase.ts";

export const INSPECTOR_PHRASES: ReadonlyArray<readonly [string, string]> = [
  ["Events", "事件"],
  ["Messages", "消息"],
  ["Live stream — events appear as the upstream sends them", "实时流 — 上游发出事件时即显示"],
  ["Parsed from the captured body after completion", "完成后从捕获的正文解析"],
  ["These bytes are not an image this window can draw.", "这些字节不是可显示的图片。"],
  ["Body has been truncated — showing partial content.", "正文已截断 — 仅显示部分内容。"],
  ["Invalid regex", "正则表达式无效"],
  ["Invalid JSON — cannot build tree:", "JSON 无效，无法生成树："],
  ["All", "全部"],
  ["Sent", "发送"],
  ["Received", "接收"],
  ["↑ Sent", "↑ 发送"],
  ["↓ Received", "↓ 接收"],
  ["Text", "文本"],
  ["Binary", "二进制"],
  ["Control", "控制帧"],
  ["Pretty JSON", "格式化 JSON"],
  ["to", "至"],
  ["No payload", "无负载"],
  ["… capture truncated", "… 捕获已截断"],
  ["Copy message", "复制消息"],
  ["No messages match the current filters.", "没有符合当前筛选条件的消息。"],
  [
    "The connection is open. Messages will appear here as they pass through Brelvo.",
    "连接已打开。消息经过 Brelvo 时会显示在这里。",
  ],
  ["Server-Sent Events", "服务器发送事件"],
  ["OpenAI stream", "OpenAI 流"],
  ["Not an SSE stream", "不是 SSE 流"],
  [
    "Parsed from the captured response body after the request completed — not a live stream.",
    "请求完成后从捕获的响应正文解析 — 并非实时流。",
  ],
  ["Copy aggregated message", "复制聚合消息"],
  ["Copy event data", "复制事件数据"],
  ["No data", "无数据"],
  ["Quick View", "快速查看"],
  ["Quick View decoder", "快速查看解码器"],
  ["Decode format", "解码格式"],
  ["Close (Esc)", "关闭（Esc）"],
  ["Close Quick View", "关闭快速查看"],
  ["Expired", "已过期"],
  ["Valid", "有效"],
  ["Payload only; signature not verified", "仅解码载荷；未验证签名"],
  [
    "No decodable format was detected. Select JSON, Base64, URL-encoded, JWT, or k=v text.",
    "未检测到可解码的格式。请选择 JSON、Base64、URL 编码、JWT 或 k=v 文本。",
  ],
  ["There is no content to decode.", "没有可解码的内容。"],
  ["This is not valid JSON.", "这不是有效的 JSON。"],
  [
    "Base64 decoded successfully, but the bytes are not valid UTF-8 text.",
    "Base64 解码成功，但字节不是有效的 UTF-8 文本。",
  ],
  ["This is not a valid Base64 character sequence.", "这不是有效的 Base64 字符序列。"],
  [
    "The three JWT segments could not be parsed as base64url and JSON.",
    "无法将 JWT 的三个段解析为 base64url 和 JSON。",
  ],
  ["No percent-encoded content was found.", "未找到百分号编码的内容。"],
  ["URL decoding failed because the percent encoding is incomplete.", "百分号编码不完整，URL 解码失败。"],
  ["No k=v pairs could be parsed.", "未能解析出 k=v 键值对。"],
];

// Applied after the main rules, in order.
export const INSPECTOR_RULES: readonly RewriteRule[] = [
  { pattern: /^(\d+) bytes$/, replacement: "$1 字节" },
  { pattern: /^(\d+) data lines$/, replacement: "$1 行数据" },
  { pattern: /^retry (\d+)ms$/, replacement: "重试 $1ms" },
  {
    pattern: /^(\d+) heartbeat comments? \(no data, per spec they carry no event\)$/,
    replacement: "$1 条心跳注释（无数据，按规范不构成事件）",
  },
  {
    pattern:
      /^(\d+) more events? not rendered \(showing first (\d+)\)\. Copy the body or export the flow for the full stream\.$/,
    replacement: "另有 $1 个事件未显示（仅显示前 $2 个）。复制正文或导出会话可查看完整的流。",
  },
  {
    pattern: /^The stream was longer than (\d+) events and was truncated during parsing\.$/,
    replacement: "流超过 $1 个事件，解析时已截断。",
  },
];
