import { describe, expect, it } from "vitest";
import { contentCategory, searchTypeClass } from "./contentClass";
import { makeFlow } from "./testing/makeFlow";
import type { HeaderPair } from "./types";

const response = (type: string): HeaderPair[] => [["Content-Type", type]];

describe("contentCategory and searchTypeClass", () => {
  it.each<[string, Partial<Parameters<typeof makeFlow>[0]>, string, string]>([
    ["svg image", { responseHeaders: response("image/svg+xml") }, "Images", "images"],
    ["xml", { responseHeaders: response("application/xml") }, "XML", "other"],
    ["plain text", { responseHeaders: response("text/plain; charset=utf-8") }, "Text", "other"],
    ["font", { responseHeaders: response("application/font-woff") }, "Fonts", "other"],
    ["font/woff2", { responseHeaders: response("font/woff2") }, "Fonts", "other"],
    ["video", { responseHeaders: response("video/mp4") }, "Media", "other"],
    ["form", { responseHeaders: response("application/x-www-form-urlencoded") }, "Text", "other"],
    ["html", { responseHeaders: response("Text/HTML; charset=utf-8") }, "Documents", "documents"],
    ["script", { responseHeaders: response("application/javascript") }, "Scripts", "scripts"],
    ["css", { responseHeaders: response("text/css") }, "Stylesheets", "stylesheets"],
    ["json problem", { responseHeaders: response("application/problem+json") }, "JSON", "json"],
    ["json path", { path: "/data.JSON?x=1", responseHeaders: response("text/html") }, "JSON", "json"],
    ["json path end", { path: "/a/b.json" }, "JSON", "json"],
    [
      "request type decides",
      { method: "POST", requestHeaders: response("application/json"), responseHeaders: response("text/html") },
      "JSON",
      "json",
    ],
    ["no type", { path: "/index" }, "Other", "other"],
    ["json in a parameter only", { responseHeaders: response("text/plain; x=json") }, "Text", "json"],
  ])("%s", (_name, fields, category, searchClass) => {
    const flow = makeFlow(fields);
    expect(contentCategory(flow)).toBe(category);
    expect(searchTypeClass(flow)).toBe(searchClass);
  });
});
