import { describe, expect, it } from "vitest";
import { navigate } from "./navigation";

const order = ["a", "b", "c", "d", "e"];

describe("navigate", () => {
  it.each([
    ["ArrowDown", null, "a"],
    ["ArrowUp", null, "e"],
    ["PageUp", null, "a"],
    ["PageDown", null, "e"],
    ["ArrowDown", "e", "e"],
    ["ArrowUp", "a", "a"],
    ["ArrowDown", "b", "c"],
    ["Home", "c", "a"],
    ["End", "c", "e"],
    ["PageDown", "b", "e"],
    ["PageUp", "d", "a"],
    ["ArrowDown", "gone", "a"],
  ])("%s from %s selects %s", (key, selected, want) => {
    expect(navigate(key, order, selected, 10)).toBe(want);
  });

  it("does nothing on an empty list", () => {
    expect(navigate("ArrowDown", [], null, 10)).toBeNull();
  });
});
