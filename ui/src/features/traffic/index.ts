// The traffic list: its reads and writes, the grid, its context menus and
// keyboard navigation.
export { TrafficGrid, type TrafficGridProps } from "./components/TrafficGrid";
export { ContextMenu, type MenuItem, type ContextMenuProps } from "./components/ContextMenu";
export { NAVIGATION_KEYS, isNavigationKey, navigate } from "./navigation";
export { allFlowsQueries, flowsQuery, useFlows } from "./api/flowsQuery";
export { flowDetailQuery, useFlowDetail, useReleaseRemovedFlow } from "./api/flowDetailQuery";
export { clientAppsQuery, useClientApps } from "./api/clientAppsQuery";
export { useClearTraffic, useDeleteFlow, useRepeatFlow } from "./api/trafficWrites";
export { listedRows } from "./listedRows";
