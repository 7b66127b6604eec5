import { describe, expect, it } from "vitest";
import { rulesQuery } from "./rulesQuery";

describe("rulesQuery", () => {
  it("repeats each second, as the open drawer needs, under its own key", () => {
    const options = rulesQuery();
    expect(options.queryKey).toEqual(["rules"]);
    expect(options.refetchInterval).toBe(1000);
  });
});
