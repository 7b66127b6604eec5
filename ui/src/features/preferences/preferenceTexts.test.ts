import { describe, expect, it } from "vitest";
import { translateKey } from "../../i18n";
import { databaseSizeVars, failureText, helperChipKey, joinedHelp, logFilesVars } from "./preferenceTexts";

const log = { directory: "/d", currentFile: "/d/brelvo.jsonl", retentionFiles: 5, maxFileBytes: 5_242_880 };
const db = { pageSize: 4096, pageCount: 0, freelistCount: 0 };

describe("preference texts", () => {
  it.each([
    ["en", 3, 2_621_440, "3 files · 2.5 MB · up to 5 × 5 MB"],
    ["en", 0, 0, "0 files · 0.0 MB · up to 5 × 5 MB"],
    ["zh-CN", 5, 26_214_400, "5 个文件 · 25.0 MB · 最多 5 × 5 MB"],
  ] as const)("the log status in %s of %i files and %i bytes reads %s", (locale, fileCount, totalBytes, text) => {
    expect(translateKey(locale, "logFiles", logFilesVars({ ...log, fileCount, totalBytes }))).toBe(text);
  });

  it.each([
    ["en", 10_485_760, 524_288, "10.0 MB · 0.5 MB reclaimable"],
    ["en", 1_100_000, 52_429, "1.0 MB · 0.1 MB reclaimable"],
    ["zh-CN", 10_485_760, 524_288, "10.0 MB · 可回收 0.5 MB"],
  ] as const)("database statistics in %s of %i and %i bytes read %s", (locale, fileBytes, reclaimableBytes, text) => {
    expect(translateKey(locale, "databaseSize", databaseSizeVars({ ...db, fileBytes, reclaimableBytes }))).toBe(text);
  });

  it.each([
    [true, "ready", "proxyHelperBusy"],
    [false, "ready", "proxyHelperReady"],
    [false, "requiresApproval", "proxyHelperApproval"],
    [false, "notInstalled", "proxyHelperNotInstalled"],
    [false, "", "proxyHelperNotInstalled"],
    [false, "somethingNew", "proxyHelperNotInstalled"],
  ] as const)("the helper chip while busy=%s with state %j is %s", (busy, state, key) => {
    expect(helperChipKey(busy, state)).toBe(key);
  });

  it("keeps a backend text and names a page error", () => {
    expect(failureText("Helper is not approved")).toBe("Helper is not approved");
    expect(failureText(new TypeError("x is undefined"))).toBe("TypeError: x is undefined");
    expect(failureText(new Error("Local storage is not available"))).toBe("Error: Local storage is not available");
  });

  it("adds only the additions that are present, each after a space", () => {
    expect(joinedHelp("Help.", null, "")).toBe("Help.");
    expect(joinedHelp("Help.", "3 files", "broken")).toBe("Help. 3 files broken");
    expect(joinedHelp("Help.", undefined, "broken")).toBe("Help. broken");
  });
});
