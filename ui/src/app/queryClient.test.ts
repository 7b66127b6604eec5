import { describe, expect, it } from "vitest";
import { createQueryClient } from "./queryClient";

describe("createQueryClient", () => {
  it("polls nothing by default and never refetches on focus", () => {
    const queries = createQueryClient().getDefaultOptions().queries ?? {};
    expect(queries.refetchInterval).toBeUndefined();
    expect(queries.refetchOnWindowFocus).toBe(false);
  });
});
