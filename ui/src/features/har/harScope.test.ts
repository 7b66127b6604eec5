import { describe, expect, it } from "vitest";
import { harExportScope } from "./harScope";

describe("harExportScope", () => {
  it.each<[string[] | null, string, string]>([
    [["a"], "status:500", "1 selected session"],
    [["a", "b"], "", "2 selected sessions"],
    [[], "", "0 selected sessions"],
    [null, "  status:500  ", "current filter: status:500"],
    [null, "   ", "all captured traffic"],
  ])("%j with %j reads %j", (ids, query, scope) => {
    expect(harExportScope(ids, query)).toBe(scope);
  });
});
