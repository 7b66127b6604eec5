// The main window's global keyboard shortcuts, decided apart from their
// effects: which steps a key press takes, in order, and whether its default
// action is suppressed.
import { isNavigationKey } from "../../features/traffic";

export type KeyInput = {
  key: string;
  meta: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  // The key comes from a text field, select or editable content.
  editable: boolean;
};

export type ShortcutState = {
  flowMenuOpen: boolean;
  columnMenuOpen: boolean;
  deletePending: boolean;
  paletteOpen: boolean;
  selected: boolean;
};

export type ShortcutStep =
  | "close-flow-menu"
  | "close-column-menu"
  | "cancel-delete"
  | "open-settings"
  | "toggle-palette"
  | "close-palette"
  | "navigate"
  | "show-inspector"
  | "focus-search"
  | "repeat"
  | "escape";

export function decideShortcut(
  input: KeyInput,
  state: ShortcutState,
): { preventDefault: boolean; steps: ShortcutStep[] } {
  const { key, editable } = input;
  const command = input.meta || input.ctrl;
  const letter = key.length === 1 ? key.toLowerCase() : "";
  // ⌘R never reloads the page, whatever it does to the flows.
  let preventDefault = command && letter === "r";
  const only = (step: ShortcutStep | null) => ({ preventDefault, steps: step ? [step] : [] });

  if (state.flowMenuOpen) return only(key === "Escape" ? "close-flow-menu" : null);
  if (state.columnMenuOpen) return only(key === "Escape" ? "close-column-menu" : null);
  if (state.deletePending) return only(key === "Escape" ? "cancel-delete" : null);
  if (command && key === ",") return { preventDefault: true, steps: ["open-settings"] };
  if (command && (letter === "k" || (input.shift && letter === "p")))
    return { preventDefault: true, steps: ["toggle-palette"] };
  if (state.paletteOpen) return only(key === "Escape" ? "close-palette" : null);

  // The rest are independent tests of the same key press.
  const steps: ShortcutStep[] = [];
  if (isNavigationKey(key) && !editable && !command && !input.alt) {
    steps.push("navigate");
    preventDefault = true;
  }
  if (key === "Enter" && state.selected && !editable) steps.push("show-inspector");
  if (command && letter === "f") {
    steps.push("focus-search");
    preventDefault = true;
  }
  if (command && letter === "r" && state.selected && !editable) steps.push("repeat");
  if (key === "Escape" && !editable) steps.push("escape");
  return { preventDefault, steps };
}
