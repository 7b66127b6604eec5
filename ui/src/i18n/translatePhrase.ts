// Turns one rendered English text into Chinese: the phrase table first, the
// ordered rewrite rules for texts with numbers or notes otherwise.
import type { Locale } from "./language.ts";
import { INSPECTOR_PHRASES, INSPECTOR_RULES } from "./inspectorPhrases.ts";
import { PHRASES } from "./phrases.ts";

const phraseMap: ReadonlyMap<string, string> = new Map([...PHRASES, ...INSPECTOR_PHRASES]);

export interface RewriteRule {
  pattern: RegExp;
  replacement: string;
}

// Applied in order, each to the previous one's output. A global pattern
// replaces every occurrence, the others at most one.
export const REWRITE_RULES: readonly RewriteRule[] = [
  { pattern: /^(\d+) loaded$/, replacement: "$1 条已加载" },
  { pattern: /^(\d+) selected$/, replacement: "已选择 $1 条" },
  { pattern: /^Note: (.+)$/, replacement: "备注：$1" },
  { pattern: /^Delete (\d+) sessions$/, replacement: "删除 $1 个会话" },
  { pattern: /^Exported (\d+) messages$/, replacement: "已导出 $1 条消息" },
  { pattern: /^Found (\d+) matches$/, replacement: "找到 $1 个匹配项" },
  { pattern: /\bStart \+/g, replacement: "开始 +" },
  { pattern: /\bDuration (?=\d)/g, replacement: "耗时 " },
  { pattern: /\bConnect (?=\d)/g, replacement: "连接 " },
  { pattern: /\bWaiting (?=\d)/g, replacement: "等待 " },
  { pattern: /\bTransfer (?=\d)/g, replacement: "传输 " },
  { pattern: /\bDownload (?=\d)/g, replacement: "下载 " },
  { pattern: /\bError /g, replacement: "错误 " },
  { pattern: / · on$/, replacement: " · 开启" },
  { pattern: / · off$/, replacement: " · 关闭" },
];

// `text` is already trimmed. Returns `text` itself when nothing applies.
export function translatePhrase(text: string): string {
  const hit = phraseMap.get(text);
  if (hit !== undefined) return hit;
  let out = text;
  for (const rule of REWRITE_RULES) out = out.replace(rule.pattern, rule.replacement);
  for (const rule of INSPECTOR_RULES) out = out.replace(rule.pattern, rule.replacement);
  return out;
}

export interface TranslationRecord {
  original: string;
  target: string;
}

// The value to show for one text or attribute, given what it shows now and
// the record of the last translation. The base is the stored English while
// the node still shows our own target, else what the page wrote since.
export function translateValue(
  current: string,
  record: TranslationRecord | undefined,
  locale: Locale,
): TranslationRecord {
  const base = record && record.target === current ? record.original : current;
  if (locale !== "zh-CN") return { original: base, target: base };
  const core = base.trim();
  if (core === "") return { original: base, target: base };
  const start = base.length - base.trimStart().length;
  const end = start + core.length;
  const target = base.slice(0, start) + translatePhrase(core) + base.slice(end);
  return { original: base, target };
}
