// Widths of the sources sidebar and the inspector: stored, clamped against
// the window on every change, and dragged by their edges.
import { useCallback, useEffect, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  INSPECTOR_DEFAULT,
  SIDEBAR_TOGGLE_WIDTH,
  clampInspectorWidth,
  clampSidebarWidth,
  storedInspectorWidth,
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
  const [inspectorWidth, setInspectorWidth] = useState(() =>
    clampInspectorWidth(storedInspectorWidth(readStored(INSPECTOR_KEY)), windowWidthNow(), 0),
  );
  const [sidebarWidth, setSidebarWidth] = useState(() =>
    clampSidebarWidth(storedSidebarWidth(readStored(SIDEBAR_KEY)), windowWidthNow(), INSPECTOR_DEFAULT),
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

  // The stored inspector width counts even while the inspector is collapsed.
  useEffect(() => {
    const nextSidebar = clampSidebarWidth(sidebarWidth, windowWidth, inspectorWidth);
    const nextInspector = clampInspectorWidth(inspectorWidth, windowWidth, nextSidebar);
    if (nextSidebar !== sidebarWidth) setSidebarWidth(nextSidebar);
    if (nextInspector !== inspectorWidth) setInspectorWidth(nextInspector);
  }, [windowWidth, sidebarWidth, inspectorWidth]);

  const setInspectorCollapsed = useCallback((collapsed: boolean) => {
    setCollapsed(collapsed);
    writeStored(COLLAPSED_KEY, collapsed ? "true" : "false");
  }, []);

  const toggleSidebar = useCallback(() => {
    setSidebarWidth((width) => {
      const next = width === 0 ? clampSidebarWidth(SIDEBAR_TOGGLE_WIDTH, window.innerWidth, inspectorWidth) : 0;
      writeStored(SIDEBAR_KEY, String(next));
      return next;
    });
  }, [inspectorWidth]);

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
