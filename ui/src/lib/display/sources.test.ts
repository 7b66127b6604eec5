import { describe, expect, it } from "vitest";
import { appNameOf, clientNameFromUserAgent, countAndRank, sidebarFilterKey, type SidebarFilter } from "./sources";

describe("sidebarFilterKey", () => {
  it.each<[SidebarFilter, string]>([
    [{ kind: "all" }, "all"],
    [{ kind: "saved" }, "saved"],
    [{ kind: "domain", value: "a.test" }, "domain:a.test"],
    [{ kind: "type", value: "JSON" }, "type:JSON"],
  ])("%j is %s", (filter, key) => {
    expect(sidebarFilterKey(filter)).toBe(key);
  });
});

describe("clientNameFromUserAgent", () => {
  it.each([
    ["Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36", "Google Chrome"],
    ["Mozilla/5.0 Chrome/120.0 Safari/537.36 Edg/120.0", "Microsoft Edge"],
    ["Mozilla/5.0 Gecko/20100101 Firefox/121.0", "Firefox"],
    ["Mozilla/5.0 Version/17.0 Safari/605.1.15", "Safari"],
    ["curl/8.4.0", "curl"],
    ["PostmanRuntime/7.36", "Postman"],
    ["insomnia/2023.5", "Insomnia"],
    ["python-requests/2.31", "Python"],
    ["Go-http-client/1.1", "Other Apps"],
    ["", "Other Apps"],
  ])("%s is %s", (ua, name) => {
    expect(clientNameFromUserAgent(ua)).toBe(name);
  });
});

describe("appNameOf", () => {
  const apps = { c1: { name: "Safari", icon: null }, c2: { name: "", icon: null } };
  it.each<[string | undefined, string]>([
    ["c1", "Safari"],
    ["c2", "Unknown App"],
    ["c3", "Unknown App"],
    [undefined, "Unknown App"],
    ["toString", "Unknown App"],
  ])("%j is %s", (connectionId, name) => {
    expect(appNameOf({ connectionId }, apps)).toBe(name);
  });
});

describe("countAndRank", () => {
  it("ranks by count, ties in first-seen order", () => {
    expect(countAndRank(["b", "a", "b", "a", "c"])).toEqual([
      ["b", 2],
      ["a", 2],
      ["c", 1],
    ]);
    expect(countAndRank(["x", "y", "y"])).toEqual([
      ["y", 2],
      ["x", 1],
    ]);
    expect(countAndRank([])).toEqual([]);
  });
});
