import { describe, expect, it } from "vitest";
import { decideShortcut, type KeyInput, type ShortcutState } from "./shortcuts";

const key = (k: string, over: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  meta: false,
  ctrl: false,
  shift: false,
  alt: false,
  editable: false,
  ...over,
});
const state = (over: Partial<ShortcutState> = {}): ShortcutState => ({
  flowMenuOpen: false,
  columnMenuOpen: false,
  deletePending: false,
  paletteOpen: false,
  selected: false,
  ...over,
});

describe("decideShortcut", () => {
  it.each([
    ["in the search", key("r", { ctrl: true, editable: true }), state({ selected: true }), []],
    ["outside it", key("r", { ctrl: true }), state({ selected: true }), ["repeat"]],
    ["with nothing selected", key("r", { meta: true }), state(), []],
    ["under an open menu", key("R", { ctrl: true, shift: true }), state({ flowMenuOpen: true, selected: true }), []],
    ["in the palette", key("r", { ctrl: true, editable: true }), state({ paletteOpen: true }), []],
  ])("Ctrl+R %s never reloads", (_where, input, s, steps) => {
    expect(decideShortcut(input, s)).toEqual({ preventDefault: true, steps });
  });

  it.each([
    [key("Escape"), state({ flowMenuOpen: true, paletteOpen: true }), ["close-flow-menu"]],
    [key("Escape"), state({ columnMenuOpen: true }), ["close-column-menu"]],
    [key("Escape"), state({ deletePending: true }), ["cancel-delete"]],
    [key("Escape"), state({ paletteOpen: true }), ["close-palette"]],
    [key("Escape"), state({ selected: true }), ["escape"]],
    [key("Escape", { editable: true }), state(), []],
    [key("k", { ctrl: true }), state({ paletteOpen: true }), ["toggle-palette"]],
    [key("P", { meta: true, shift: true }), state(), ["toggle-palette"]],
    [key(",", { meta: true }), state(), ["open-settings"]],
    [key("ArrowDown"), state(), ["navigate"]],
    [key("ArrowDown", { editable: true }), state(), []],
    [key("ArrowDown", { alt: true }), state(), []],
    [key("ArrowDown"), state({ paletteOpen: true }), []],
    [key("Enter"), state({ selected: true }), ["show-inspector"]],
    [key("f", { ctrl: true, editable: true }), state(), ["focus-search"]],
    [key("a"), state({ deletePending: true }), []],
  ])("%j with %j takes %j", (input, s, steps) => {
    expect(decideShortcut(input, s).steps).toEqual(steps);
  });
});
