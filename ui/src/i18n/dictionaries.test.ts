import { describe, expect, it } from "vitest";
import { en, zhCN, type I18nKey } from "./dictionaries.ts";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  // The 151 keys of the tables, then the updater's texts for a program
  // without an update address.
  it("hold the same 153 keys in the same order", () => {
    expect(Object.keys(en)).toHaveLength(153);
    expect(Object.keys(zhCN)).toEqual(Object.keys(en));
  });

  it("begin and end where the tables do", () => {
    const keys = Object.keys(en);
    expect(keys.slice(0, 4)).toEqual([
      "updateRestartFailed",
      "updatePaused",
      "updateRestoreFailedHelp",
      "softwareUpdate",
    ]);
    expect(keys.indexOf("preferences")).toBe(46);
    expect(keys.indexOf("start")).toBe(126);
    expect(keys.indexOf("allDomainsHelp")).toBe(150);
    expect(keys.slice(151)).toEqual(["updateNotConfigured", "updateNotConfiguredHelp"]);
  });

  it("have a non-empty Chinese text with the English placeholders for every key", () => {
    for (const key of Object.keys(en) as I18nKey[]) {
      expect(zhCN[key].trim(), key).not.toBe("");
      expect(en[key].trim(), key).not.toBe("");
      expect(placeholders(zhCN[key]), key).toEqual(placeholders(en[key]));
    }
  });

  it.each<[I18nKey, string, string]>([
    ["english", "English", "English"],
    ["chinese", "简体中文", "简体中文"],
    ["followSystem", "Follow system", "跟随系统"],
    ["system", "System", "跟随系统"],
    ["preferences", "Preferences", "偏好设置"],
    ["softwareUpdate", "Software update", "软件更新"],
    ["updateDownloadedBytes", "{size} MB downloaded", "已下载 {size} MB"],
    ["updateLater", "Later", "稍后更新"],
    ["updateReleaseNotes", "What’s new", "更新内容"],
    ["listenerActive", "Listener active", "正在监听"],
    ["spaces", "{count} spaces", "{count} 个空格"],
    ["logFiles", "{count} files · {size} MB · up to 5 × 5 MB", "{count} 个文件 · {size} MB · 最多 5 × 5 MB"],
    ["databaseSize", "{size} MB · {free} MB reclaimable", "{size} MB · 可回收 {free} MB"],
    ["selectedDomains", "Selected domains", "仅以下域名"],
    ["closePreferences", "Close preferences", "关闭偏好设置"],
    ["logsCleared", "Logs cleared", "日志已清除"],
  ])("%s reads %j and %j", (key, english, chinese) => {
    expect(en[key]).toBe(english);
    expect(zhCN[key]).toBe(chinese);
  });

  it("give the domain placeholder three lines with the same sample domains", () => {
    const [enFirst, ...enSamples] = en.domainsPlaceholder.split("\n");
    const [zhFirst, ...zhSamples] = zhCN.domainsPlaceholder.split("\n");
    expect(enFirst).toBe("one domain per line");
    expect(zhFirst).toBe("每行一个域名");
    expect(enSamples).toHaveLength(2);
    expect(zhSamples).toEqual(enSamples);
    expect(enSamples.map((d) => d.split(".").length)).toEqual([2, 3]);
  });
});
