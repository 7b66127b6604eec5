import { describe, expect, it } from "vitest";
import { checkHttpUrl, flowUrl } from "./url";

describe("flowUrl", () => {
  it.each([
    ["https", 443, "/items?q=1", "https://h.test/items?q=1"],
    ["https", 8443, "/items", "https://h.test:8443/items"],
    ["ws", 80, "/socket", "ws://h.test/socket"],
    ["wss", 443, "/", "wss://h.test/"],
    ["HTTP", 80, "/a", "HTTP://h.test/a"],
    ["http", 443, "/a", "http://h.test:443/a"],
    ["ftp", 21, "/f", "ftp://h.test:21/f"],
    ["https", 443, "*", "https://h.test"],
    ["https", 443, "", "https://h.test"],
    ["http", 8080, "h.test:8080", "http://h.test:8080"],
  ])("%s port %d path %j", (scheme, port, path, url) => {
    expect(flowUrl({ scheme, host: "h.test", port, path })).toBe(url);
  });
});

describe("checkHttpUrl", () => {
  it.each<[string, string | undefined]>([
    ["  http://example.com/a  ", "http://example.com/a"],
    ["HTTPS://Example.com", "HTTPS://Example.com"],
    ["http://127.0.0.1:8080/json?q=1", "http://127.0.0.1:8080/json?q=1"],
    ["http:///example.com", undefined],
    ["ftp://example.com", undefined],
    ["", undefined],
    ["   ", undefined],
    ["example.com", undefined],
    ["http://", undefined],
    ["http://exa mple.com", undefined],
  ])("%j gives %j", (text, result) => {
    expect(checkHttpUrl(text)).toBe(result);
  });
});
