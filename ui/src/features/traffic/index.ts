// The traffic list: the grid, its context menus and keyboard navigation.
export { TrafficGrid, type TrafficGridProps } from "./components/TrafficGrid";
export { ContextMenu, type MenuItem, type ContextMenuProps } from "./components/ContextMenu";
export { NAVIGATION_KEYS, isNavigationKey, navigate } from "./navigation";
