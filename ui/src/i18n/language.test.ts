import { describe, expect, it } from "vitest";
import {
  auxWindowTitle,
  effectiveLocale,
  languageFromStorageEvent,
  parseLanguagePreference,
  readStoredLanguage,
  systemLocaleOf,
  translateKey,
} from "./language.ts";

describe("language preference", () => {
  it.each([
    ["en", "en"],
    ["zh-CN", "zh-CN"],
    ["system", "system"],
    ["fr", "system"],
    ["zh-cn", "system"],
    ["", "system"],
    [null, "system"],
  ] as const)("stored %j reads as %j", (stored, want) => {
    expect(parseLanguagePreference(stored)).toBe(want);
  });

  it.each([
    [{ key: "brelvo-language", newValue: "zh-CN" }, "zh-CN"],
    [{ key: "brelvo-language", newValue: "en" }, "en"],
    [{ key: "brelvo-language", newValue: "fr" }, "system"],
    [{ key: "brelvo-language", newValue: null }, "system"],
    [{ key: null, newValue: null }, "system"],
    [{ key: "brelvo-preferences", newValue: "{}" }, undefined],
  ])("another window's write %j gives %j", (event, want) => {
    expect(languageFromStorageEvent(event)).toBe(want);
  });

  it("reads as system when storage throws", () => {
    const storage = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readStoredLanguage(storage)).toBe("system");
  });
});

describe("system locale", () => {
  it.each([
    [["en-US", "zh-TW"], "zh-CN"],
    [["zh-Hans-CN"], "zh-CN"],
    [["ZH"], "zh-CN"],
    [["en-US", "fr"], "en"],
    [[], "en"],
  ] as const)("%j gives %s", (languages, want) => {
    expect(systemLocaleOf(languages)).toBe(want);
  });

  it.each([
    ["system", "zh-CN", "zh-CN"],
    ["system", "en", "en"],
    ["en", "zh-CN", "en"],
    ["zh-CN", "en", "zh-CN"],
  ] as const)("preference %s with system %s is %s", (preference, system, want) => {
    expect(effectiveLocale(preference, system)).toBe(want);
  });
});

describe("t", () => {
  it.each([
    ["en", "updateBannerText", { version: "1.2.0" }, "Brelvo 1.2.0 is available"],
    ["zh-CN", "updateBannerText", { version: "1.2.0" }, "发现新版本 Brelvo 1.2.0"],
    ["en", "logFiles", { count: 3, size: "1.5" }, "3 files · 1.5 MB · up to 5 × 5 MB"],
    ["en", "spaces", undefined, "{count} spaces"],
    ["zh-CN", "spaces", { count: 4 }, "4 个空格"],
    ["en", "databaseSize", { size: "10.0" }, "10.0 MB · {free} MB reclaimable"],
  ] as const)("%s %s %j reads %j", (locale, key, vars, want) => {
    expect(translateKey(locale, key, vars)).toBe(want);
  });

  it("replaces every occurrence of a placeholder", () => {
    expect(translateKey("en", "logFiles", { count: "{size}", size: 2 })).toBe("2 files · 2 MB · up to 5 × 5 MB");
  });
});

describe("auxiliary window titles", () => {
  it.each([
    ["settings", "en", "Preferences — Brelvo"],
    ["settings", "zh-CN", "偏好设置 — Brelvo"],
    ["updater", "en", "Software update — Brelvo"],
    ["updater", "zh-CN", "软件更新 — Brelvo"],
  ] as const)("%s in %s is %j", (kind, locale, want) => {
    expect(auxWindowTitle(kind, locale)).toBe(want);
  });
});
