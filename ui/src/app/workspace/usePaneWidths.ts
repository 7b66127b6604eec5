// Widths of the sources sidebar and the inspector: stored, clamped against
// the window's width, and dragged by their edges.
import { useCallback, useEffect, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  SIDEBAR_TOGGLE_WIDTH,
  clampInspectorWidth,
  clampSidebarWidth,
  storedInspectorWidth,
  shownPaneWidths,
  storedSidebarWidth,
} from "./paneWidths";
import { COLLAPSED_KEY, INSPECTOR_KEY, SIDEBAR_KEY, readStored, writeStored } from "../../lib/storage";

function windowWidthNow(): number {
  return typeof window === "undefined" ? 1280 : window.innerWidth;
}

// Follows the pointer from a press on a pane edge until it is released.
function startDrag(
  event: ReactPointerEvent,
  bodyClass: string,
  widthAt: (x: number) => number,
  apply: (width: number) => void,
  storeKey: string,
) {
  event.preventDefault();
  document.body.classList.add(bodyClass);
  let last: number | null = null;
  const move = (e: PointerEvent) => {
    last = widthAt(e.clientX);
    apply(last);
  };
  const up = () => {
    document.body.classList.remove(bodyClass);
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    if (last !== null) writeStored(storeKey, String(last));
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

export function usePaneWidths() {
  const [windowWidth, setWindowWidth] = useState(windowWidthNow);
  // The widths the user chose (stored, dragged or toggled). What is shown is
  // derived from them and the window width on every render, so a window
  // made narrow and wide again shows the chosen widths again.
  const [wantedInspector, setInspectorWidth] = useState(() => storedInspectorWidth(readStored(INSPECTOR_KEY)));
  const [wantedSidebar, setSidebarWidth] = useState(() => storedSidebarWidth(readStored(SIDEBAR_KEY)));
  const { sidebar: sidebarWidth, inspector: inspectorWidth } = shownPaneWidths(
    wantedSidebar,
    wantedInspector,
    windowWidth,
  );
  const [inspectorCollapsed, setCollapsed] = useState(() => {
    const text = readStored(COLLAPSED_KEY);
    return text === null ? true : text === "true";
  });

  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const setInspectorCollapsed = useCallback((collapsed: boolean) => {
    setCollapsed(collapsed);
    writeStored(COLLAPSED_KEY, collapsed ? "true" : "false");
  }, []);

  const toggleSidebar = useCallback(() => {
    const next = sidebarWidth === 0 ? clampSidebarWidth(SIDEBAR_TOGGLE_WIDTH, window.innerWidth, inspectorWidth) : 0;
    writeStored(SIDEBAR_KEY, String(next));
    setSidebarWidth(next);
  }, [sidebarWidth, inspectorWidth]);

  const onSidebarResizeStart = (event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startWidth = sidebarWidth;
    const inspector = inspectorCollapsed ? 0 : inspectorWidth;
    startDrag(
      event,
      "resizing-sidebar",
      (x) => clampSidebarWidth(startWidth + (x - startX), window.innerWidth, inspector),
      setSidebarWidth,
      SIDEBAR_KEY,
    );
  };

  // Dragging the inspector's edge to the left widens it.
  const onInspectorResizeStart = (event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startWidth = inspectorWidth;
    startDrag(
      event,
      "resizing-inspector",
      (x) => clampInspectorWidth(startWidth + (startX - x), window.innerWidth, sidebarWidth),
      setInspectorWidth,
      INSPECTOR_KEY,
    );
  };

  return {
    sidebarWidth,
    inspectorWidth,
    inspectorCollapsed,
    setInspectorCollapsed,
    toggleSidebar,
    onSidebarResizeStart,
    onInspectorResizeStart,
  };
}
