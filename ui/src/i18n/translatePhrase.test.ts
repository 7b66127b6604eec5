import { describe, expect, it } from "vitest";
import { PHRASES } from "./phrases.ts";
import { REWRITE_RULES, translatePhrase, translateValue } from "./translatePhrase.ts";

describe("phrase table", () => {
  it("holds 320 distinct English texts, each with a Chinese text", () => {
    expect(PHRASES).toHaveLength(320);
    expect(new Set(PHRASES.map(([english]) => english)).size).toBe(320);
    for (const [english, chinese] of PHRASES) {
      expect(english.trim(), english).toBe(english);
      expect(chinese.trim(), english).not.toBe("");
    }
  });

  it("runs from Favorites to Reset All Brelvo Certificates", () => {
    expect(PHRASES[0][0]).toBe("Favorites");
    expect(PHRASES.at(-1)?.[0]).toBe("Reset All Brelvo Certificates");
  });

  it.each([
    ["Compose", "构造请求"],
    ["Tunnel", "直通"],
    ["Capture", "抓包"],
    ["View", "显示"],
    ["Headers", "请求头"],
    ["Copy all headers", "复制全部请求头"],
    ["Scheme", "URL 协议"],
    ["Time", "耗时"],
    ["Duration", "耗时"],
    ["Listener running", "正在监听"],
    ["Listener active", "正在监听"],
    ["Off", "关闭"],
    ["HAR", "HAR"],
    ["DNS", "DNS"],
    ["Request + Response", "请求与响应"],
    ["Save note (⌘↵)", "保存备注（⌘↵）"],
    ["Repeat (⌘R)", "重放（⌘R）"],
    ["Copy Selected Request as Python (requests)", "将所选请求复制为 Python（requests）"],
    ["Passthrough is disabled — add at least one domain first", "直通已禁用——请先添加至少一个域名"],
    ["Time left before Brelvo forwards the original message", "Brelvo 转发原始消息前的剩余时间"],
    ["Reset All Brelvo Certificates", "重置所有 Brelvo 证书"],
    [
      "Trust this certificate only on development devices you control. The private key stays in the local Brelvo data directory.",
      "仅在你控制的开发设备上信任此证书。私钥始终保存在本地 Brelvo 数据目录中。",
    ],
    ["macOS may request your login password or Touch ID.", "macOS 可能会要求输入登录密码或使用触控 ID。"],
    [
      "Slows down or breaks the real forwarded request (delay, bandwidth cap, or a dropped connection). Unlike Mock, the request still reaches the upstream.",
      "对实际转发施加延迟、带宽限制或断连；请求仍会发送到上游。",
    ],
    [
      "Plain text matches method, host and path. Structured terms: host: status: method: type: protocol: header: body: size: time: is: (body needs the body: prefix)",
      "纯文本匹配方法、主机和路径。结构化条件：host: status: method: type: protocol: header: body: size: time: is:（正文必须使用 body: 前缀）",
    ],
    ["Connect", "连接"],
    ["Connection", "连接"],
  ])("%j becomes %j", (english, chinese) => {
    expect(translatePhrase(english)).toBe(chinese);
  });

  it("matches case-sensitively", () => {
    expect(translatePhrase("save")).toBe("save");
  });
});

describe("rewrite rules", () => {
  it("are fifteen", () => {
    expect(REWRITE_RULES).toHaveLength(15);
  });

  it.each([
    ["1 loaded", "1 条已加载"],
    ["12 loaded", "12 条已加载"],
    ["3 of 12 loaded", "3 of 12 loaded"],
    ["4 selected", "已选择 4 条"],
    ["Note: slow endpoint", "备注：slow endpoint"],
    ["Note: first line\nsecond line", "Note: first line\nsecond line"],
    ["Delete 3 sessions", "删除 3 个会话"],
    ["Exported 12 messages", "已导出 12 条消息"],
    ["Exported 1 message", "Exported 1 message"],
    ["Found 7 matches", "找到 7 个匹配项"],
    ["Start +12 ms", "开始 +12 ms"],
    ["Duration 120 ms", "耗时 120 ms"],
    ["Connect 12 ms", "连接 12 ms"],
    ["Connection refused", "Connection refused"],
    ["Waiting 30 ms · Transfer 4 ms", "等待 30 ms · 传输 4 ms"],
    ["Download 2.5 MB", "下载 2.5 MB"],
    ["Error 500 Error 502", "错误 500 错误 502"],
    ["ReConnect 12 ms", "ReConnect 12 ms"],
    ["Passthrough domain whitelist · on", "Passthrough domain whitelist · 开启"],
    ["No Caching scope · off", "No Caching scope · 关闭"],
    ["Some unknown text", "Some unknown text"],
  ])("%j becomes %j", (english, chinese) => {
    expect(translatePhrase(english)).toBe(chinese);
  });
});

describe("translateValue", () => {
  it("keeps the white space around a translated core and restores the English", () => {
    const zh = translateValue("  Save  ", undefined, "zh-CN");
    expect(zh).toEqual({ original: "  Save  ", target: "  保存  " });
    expect(translateValue(zh.target, zh, "en")).toEqual({ original: "  Save  ", target: "  Save  " });
  });

  it("reads its own earlier write as the stored English", () => {
    const first = translateValue("Save", undefined, "zh-CN");
    expect(translateValue(first.target, first, "zh-CN")).toEqual(first);
  });

  it("takes a text the page wrote since as the new English", () => {
    const first = translateValue("Save", undefined, "zh-CN");
    const second = translateValue("Cancel", first, "zh-CN");
    expect(second).toEqual({ original: "Cancel", target: "取消" });
    expect(translateValue(second.target, second, "en").target).toBe("Cancel");
  });

  it("leaves a text without a phrase or rule as it is", () => {
    expect(translateValue("\u00a0api.example.com\n", undefined, "zh-CN").target).toBe("\u00a0api.example.com\n");
    expect(translateValue("   ", undefined, "zh-CN").target).toBe("   ");
  });

  it("writes nothing new in English for a node it never translated", () => {
    expect(translateValue("Save", undefined, "en").target).toBe("Save");
  });
});
