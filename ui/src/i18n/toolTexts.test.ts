import { describe, expect, it } from "vitest";
import { PHRASES } from "./phrases.ts";
import { TOOL_TEXTS, toolText } from "./toolTexts.ts";
import { translatePhrase } from "./translatePhrase.ts";

describe("tool texts", () => {
  it("hold only texts the phrase table and its rules leave alone, each with a Chinese text", () => {
    const phrases = new Set(PHRASES.map(([english]) => english));
    for (const [english, chinese] of Object.entries(TOOL_TEXTS)) {
      expect(phrases.has(english), english).toBe(false);
      expect(translatePhrase(english), english).toBe(english);
      // The translator must not rewrite the Chinese either.
      expect(translatePhrase(chinese), chinese).toBe(chinese);
      expect(chinese, english).toMatch(/[\u4e00-\u9fff]/);
    }
  });

  it("made with a count are left alone by the phrase translator on either side", () => {
    for (const text of ["3 paused", "1 changed", "Imported 2 entries", "absolute path, 2 selected sessions"]) {
      expect(translatePhrase(text), text).toBe(text);
      const chinese = toolText(text, "zh-CN");
      expect(chinese, text).toMatch(/[\u4e00-\u9fff]/);
      expect(translatePhrase(chinese), chinese).toBe(chinese);
    }
  });

  it("keep the commands, paths and names of a text as they are", () => {
    for (const [english, chinese] of Object.entries(TOOL_TEXTS)) {
      const kept =
        english.match(/(?:\/|--|~\/|\b[A-Z_]{4,}=)[^\s，。；）]*|\b\w+-ca\.\w+\b|\bsudo\b|\bcertutil\b/g) ?? [];
      for (const part of kept) expect(chinese, english).toContain(part.replace(/[.,):;]+$/, ""));
    }
  });

  it.each([
    ["Apply & Continue", "zh-CN", "应用并继续"],
    ["Method cannot be empty", "zh-CN", "方法不能为空"],
    ["Certificate exported to the destination folder.", "zh-CN", "证书已导出到目标文件夹。"],
    ["Apply & Continue", "en", "Apply & Continue"],
    // A backend's own text has no entry and is shown as it comes.
    ["Export failed: No such file or directory", "zh-CN", "Export failed: No such file or directory"],
    ["Save", "zh-CN", "Save"],
    // Texts made with a count or a path; what they carry is kept.
    ["2 paused", "zh-CN", "2 个已暂停"],
    ["1048576 more characters", "zh-CN", "还有 1048576 个字符"],
    ["2 changed · 1 added · 0 removed", "zh-CN", "2 处变更 · 1 处新增 · 0 处删除"],
    ["Imported 1 entry", "zh-CN", "已导入 1 条记录"],
    // A backend's note among the parts stays as it comes.
    [
      "Imported 3 entries · 2 skipped · entry 4: no request",
      "zh-CN",
      "已导入 3 条记录 · 已跳过 2 条 · entry 4: no request",
    ],
    [
      "Exported 5 entries to /tmp/a · b.har · 1 WebSocket handshake (handshake only)",
      "zh-CN",
      "已导出 5 条记录到 /tmp/a · b.har · 1 个 WebSocket 握手（仅握手）",
    ],
    ["absolute path, 1 selected session", "zh-CN", "绝对路径，已选 1 个会话"],
    ["absolute path, current filter: host:a.test", "zh-CN", "绝对路径，当前筛选：host:a.test"],
    // Left to the phrase table.
    ["absolute path, all captured traffic", "zh-CN", "absolute path, all captured traffic"],
    ["2 changed · 1 added · 0 removed", "en", "2 changed · 1 added · 0 removed"],
  ] as const)("%j in %s reads %j", (text, locale, shown) => {
    expect(toolText(text, locale)).toBe(shown);
  });
});
