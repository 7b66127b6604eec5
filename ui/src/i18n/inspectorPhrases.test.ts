import { describe, expect, it } from "vitest";
import { INSPECTOR_PHRASES } from "./inspectorPhrases.ts";
import { PHRASES } from "./phrases.ts";
import { translatePhrase } from "./translatePhrase.ts";

describe("inspector phrases", () => {
  it("are trimmed, distinct and never shadow the main table", () => {
    const english = INSPECTOR_PHRASES.map(([text]) => text);
    expect(new Set(english).size).toBe(english.length);
    const main = new Set(PHRASES.map(([text]) => text));
    for (const [text, chinese] of INSPECTOR_PHRASES) {
      expect(text.trim(), text).toBe(text);
      expect(main.has(text), text).toBe(false);
      expect(chinese.trim(), text).not.toBe("");
    }
  });

  it.each([
    ["Events", "事件"],
    ["↓ Received", "↓ 接收"],
    ["Exported 12 messages", "已导出 12 条消息"],
    ["6 bytes", "6 字节"],
    ["3 data lines", "3 行数据"],
    ["retry 3000ms", "重试 3000ms"],
    ["1 heartbeat comment (no data, per spec they carry no event)", "1 条心跳注释（无数据，按规范不构成事件）"],
    ["2 heartbeat comments (no data, per spec they carry no event)", "2 条心跳注释（无数据，按规范不构成事件）"],
    [
      "50 more events not rendered (showing first 200). Copy the body or export the flow for the full stream.",
      "另有 50 个事件未显示（仅显示前 200 个）。复制正文或导出会话可查看完整的流。",
    ],
    ["The stream was longer than 5000 events and was truncated during parsing.", "流超过 5000 个事件，解析时已截断。"],
    // The main table still wins, and texts with data around a number stay.
    ["Close", "关闭"],
    ["6 bytes of data", "6 bytes of data"],
  ])("%j reads %j", (english, chinese) => {
    expect(translatePhrase(english)).toBe(chinese);
  });
});
