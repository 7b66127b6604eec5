import { describe, expect, it } from "vitest";
import type { Flow } from "../../backend";
import { makeFlow } from "../../lib/testing/makeFlow";
import { closeOverlay, closedOverlays, openOverlay, overlaysReducer, type Overlays } from "./overlays";

const flow = makeFlow({ id: "f1" }) as Flow;
const allOpen: Overlays = {
  palette: true,
  flowMenu: { flow, x: 1, y: 2 },
  columnMenu: { x: 3, y: 4 },
  rules: { rule: null },
  compose: { method: "GET", url: "", headers: [], body: "" },
  diff: { a: "f1", b: null },
  har: { ids: null },
  pendingDelete: flow,
  certificates: "ios",
};

describe("overlaysReducer", () => {
  it("opens one overlay and leaves the others as they are", () => {
    const state = overlaysReducer(
      overlaysReducer(closedOverlays, openOverlay("rules", { rule: null })),
      openOverlay("diff", { a: "x", b: null }),
    );
    expect(state).toEqual({ ...closedOverlays, rules: { rule: null }, diff: { a: "x", b: null } });
  });

  it.each(Object.keys(closedOverlays) as (keyof Overlays)[])("closes %s alone", (overlay) => {
    expect(overlaysReducer(allOpen, closeOverlay(overlay))).toEqual({ ...allOpen, [overlay]: closedOverlays[overlay] });
  });

  it("Escape closes the drawers and the certificate panel, not the palette, menus or delete confirmation", () => {
    expect(overlaysReducer(allOpen, { type: "escape" })).toEqual({
      ...allOpen,
      rules: null,
      compose: null,
      diff: null,
      har: null,
      certificates: null,
    });
  });

  it("toggles the palette both ways", () => {
    const open = overlaysReducer(closedOverlays, { type: "toggle-palette" });
    expect(open.palette).toBe(true);
    expect(overlaysReducer(open, { type: "toggle-palette" }).palette).toBe(false);
  });

  it("keeps the same state when nothing changes, so nothing re-renders", () => {
    expect(overlaysReducer(closedOverlays, closeOverlay("har"))).toBe(closedOverlays);
  });
});
