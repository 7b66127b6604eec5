import { describe, expect, it } from "vitest";
import type { Flow } from "../../backend";
import type { SidebarFilter } from "../../lib";
import { makeFlow } from "../../lib/testing/makeFlow";
import { matchesSourceFilter } from "./sourceFilter";

const flow = makeFlow({
  id: "f1",
  host: "api.example.com",
  method: "POST",
  connectionId: "c1",
  responseHeaders: [["Content-Type", "application/json"]],
}) as Flow;
const apps = { c1: { name: "Safari", icon: null } };

describe("matchesSourceFilter", () => {
  it.each<[SidebarFilter, boolean]>([
    [{ kind: "all" }, true],
    [{ kind: "saved" }, true],
    [{ kind: "app", value: "Safari" }, true],
    [{ kind: "app", value: "Chrome" }, false],
    [{ kind: "domain", value: "api.example.com" }, true],
    [{ kind: "domain", value: "example.com" }, false],
    [{ kind: "method", value: "POST" }, true],
    [{ kind: "method", value: "post" }, false],
    [{ kind: "type", value: "JSON" }, true],
    [{ kind: "type", value: "Documents" }, false],
  ])("%o keeps the row: %s", (filter, kept) => {
    expect(matchesSourceFilter(flow, filter, new Set(["f1"]), apps)).toBe(kept);
  });

  it("saved keeps only favourites", () => {
    expect(matchesSourceFilter(flow, { kind: "saved" }, new Set(["other"]), apps)).toBe(false);
  });
});
