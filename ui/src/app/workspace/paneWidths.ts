// Pane width clamps of the main window. Both keep at least 240 pixels for
// the traffic list between the sidebar and the inspector.

export const TRAFFIC_MIN = 240;
export const SIDEBAR_MIN = 124;
export const SIDEBAR_MAX = 350;
export const SIDEBAR_DEFAULT = 202;
export const SIDEBAR_TOGGLE_WIDTH = 260;
export const INSPECTOR_MIN = 240;
export const INSPECTOR_DEFAULT = 420;

// Sidebar width for a wanted width, the window width and the inspector
// width; 0 means hidden. In a narrow window the ceiling may be below the
// minimum, and then the ceiling wins.
export function clampSidebarWidth(wanted: number, windowWidth: number, inspectorWidth: number): number {
  const room = windowWidth - inspectorWidth - TRAFFIC_MIN;
  const ceiling = Math.min(SIDEBAR_MAX, Math.max(0, room));
  if (!(wanted > 0) || !(ceiling > 0)) return 0;
  return Math.min(Math.max(wanted, SIDEBAR_MIN), ceiling);
}

// Inspector width for a wanted width, the window width and the sidebar width.
export function clampInspectorWidth(wanted: number, windowWidth: number, sidebarWidth: number): number {
  const ceiling = Math.max(INSPECTOR_MIN, windowWidth - sidebarWidth - TRAFFIC_MIN);
  const raised = Number.isFinite(wanted) ? Math.max(wanted, INSPECTOR_MIN) : INSPECTOR_MIN;
  return Math.min(raised, ceiling);
}

// The stored sidebar text: nothing stored gives the default, text that is
// not a number reads as 0 (hidden).
export function storedSidebarWidth(text: string | null): number {
  if (text === null) return SIDEBAR_DEFAULT;
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

// The stored inspector width: a finite number above 0, else the default.
export function storedInspectorWidth(text: string | null): number {
  if (text === null) return INSPECTOR_DEFAULT;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : INSPECTOR_DEFAULT;
}
