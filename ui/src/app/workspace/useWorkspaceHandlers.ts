// The main window's own handlers of the native menus' events and of the
// global keys (menuEventAction and decideShortcut say what each means), and
// the measure of the traffic grid's box.
import { useEffect, useRef, useState, type Dispatch, type RefObject } from "react";
import { captureFailureText } from "../../features/capture";
import { navigate } from "../../features/traffic";
import { openAuxWindow, trackError } from "./deps";
import { closeOverlay, openOverlay, type OverlayAction, type Overlays } from "./overlays";
import { useShellEvent } from "./shellEvents";
import { useShortcuts } from "./useShortcuts";
import { menuEventAction, type WorkspaceActions } from "./workspaceMenus";

export function useWorkspaceMenuEvents(
  actions: WorkspaceActions,
  dispatchOverlay: Dispatch<OverlayAction>,
  setProxyError: (text: string) => void,
): void {
  useShellEvent("app-menu-select", (payload) => {
    if (typeof payload !== "string") return;
    const action = menuEventAction(payload, actions);
    if (!action) return;
    Promise.resolve()
      .then(action)
      .catch((error: unknown) => {
        const text = captureFailureText(error);
        trackError("app-menu-listener", error);
        if (text !== null) setProxyError(text);
      });
  });
  useShellEvent("certificate-menu-select", (payload) => {
    if (typeof payload === "string") dispatchOverlay(openOverlay("certificates", payload));
  });
}

export interface WorkspaceShortcutInputs {
  overlays: Overlays;
  dispatchOverlay: Dispatch<OverlayAction>;
  closeFlowMenu: (refocus: boolean) => void;
  /** The grid's row order, read only by the navigation keys. */
  rowOrder: RefObject<string[]>;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
  pageSize: number;
  setInspectorCollapsed: (collapsed: boolean) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  repeatSelected: () => void;
}

export function useWorkspaceShortcuts(inputs: WorkspaceShortcutInputs): void {
  const { overlays, dispatchOverlay, closeFlowMenu, rowOrder, selectedId, setSelectedId, pageSize } = inputs;
  const { setInspectorCollapsed, searchRef, repeatSelected } = inputs;
  useShortcuts(
    {
      flowMenuOpen: overlays.flowMenu !== null,
      columnMenuOpen: overlays.columnMenu !== null,
      deletePending: overlays.pendingDelete !== null,
      paletteOpen: overlays.palette,
      selected: selectedId !== null,
    },
    (step, key) => {
      switch (step) {
        case "close-flow-menu":
          closeFlowMenu(true);
          break;
        case "close-column-menu":
          dispatchOverlay(closeOverlay("columnMenu"));
          break;
        case "cancel-delete":
          dispatchOverlay(closeOverlay("pendingDelete"));
          break;
        case "open-settings":
          openAuxWindow("settings");
          break;
        case "toggle-palette":
          dispatchOverlay({ type: "toggle-palette" });
          break;
        case "close-palette":
          dispatchOverlay(closeOverlay("palette"));
          break;
        case "navigate": {
          const next = navigate(key, rowOrder.current, selectedId, pageSize);
          // With nothing listed the key keeps its own meaning.
          if (next === null) return false;
          setSelectedId(next);
          break;
        }
        case "show-inspector":
          setInspectorCollapsed(false);
          break;
        case "focus-search":
          searchRef.current?.focus();
          break;
        case "repeat":
          repeatSelected();
          break;
        case "escape":
          if (!selectedId) setInspectorCollapsed(true);
          setSelectedId(null);
          dispatchOverlay({ type: "escape" });
          break;
      }
    },
  );
}

/** The traffic grid's box: its width and the rows a page key moves by. */
export function useGridBox() {
  const gridBoxRef = useRef<HTMLDivElement>(null);
  const [gridWidth, setGridWidth] = useState(() => (typeof window === "undefined" ? 1280 : window.innerWidth));
  const [pageSize, setPageSize] = useState(20);
  useEffect(() => {
    const box = gridBoxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      setGridWidth(box.clientWidth);
      setPageSize(Math.max(1, Math.floor(box.clientHeight / 36) - 1));
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return { gridBoxRef, gridWidth, pageSize };
}
