// The main window's drawers, dialogs and menus. They are independent: several
// may be open at once (the comparison drawer over the rules drawer, say).
import type { Flow } from "../../backend";
import type { ComposeRequest, Rule } from "../../lib";

export type Overlays = {
  palette: boolean;
  // The flow context menu: its flow and where it opened.
  flowMenu: { flow: Flow; x: number; y: number } | null;
  columnMenu: { x: number; y: number } | null;
  // The rules drawer and the rule it starts from (null: a new rule).
  rules: { rule: Rule | null } | null;
  compose: ComposeRequest | null;
  // The comparison drawer's two slots.
  diff: { a: string | null; b: string | null } | null;
  // The HAR drawer and the flow ids it exports (null: by the query).
  har: { ids: string[] | null } | null;
  // The flow whose deletion waits for confirmation.
  pendingDelete: Flow | null;
  // The certificate panel's name.
  certificates: string | null;
};

export const closedOverlays: Overlays = {
  palette: false,
  flowMenu: null,
  columnMenu: null,
  rules: null,
  compose: null,
  diff: null,
  har: null,
  pendingDelete: null,
  certificates: null,
};

export type OverlayAction =
  | { [K in keyof Overlays]: { type: "set"; overlay: K; value: Overlays[K] } }[keyof Overlays]
  | { type: "toggle-palette" }
  // Escape outside a field: the drawers and the certificate panel close.
  | { type: "escape" };

export const openOverlay = <K extends keyof Overlays>(overlay: K, value: Overlays[K]) =>
  ({ type: "set", overlay, value }) as OverlayAction;
export const closeOverlay = (overlay: keyof Overlays) =>
  ({ type: "set", overlay, value: closedOverlays[overlay] }) as OverlayAction;

export function overlaysReducer(state: Overlays, action: OverlayAction): Overlays {
  switch (action.type) {
    case "set":
      return state[action.overlay] === action.value ? state : { ...state, [action.overlay]: action.value };
    case "toggle-palette":
      return { ...state, palette: !state.palette };
    case "escape":
      return { ...state, rules: null, certificates: null, compose: null, diff: null, har: null };
  }
}
