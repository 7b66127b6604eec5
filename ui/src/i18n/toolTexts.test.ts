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
  ] as const)("%j in %s reads %j", (text, locale, shown) => {
    expect(toolText(text, locale)).toBe(shown);
  });
});
