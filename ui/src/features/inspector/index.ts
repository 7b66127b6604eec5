// The flow inspector: the selected flow in full, its body viewer and format
// worker, and the WebSocket and event-stream views.
export { FlowInspector, type FlowInspectorProps } from "./components/FlowInspector";
export { InspectorBoundary } from "./components/InspectorBoundary";
export { QuickView } from "./components/QuickView";
export { useSaveFlowMeta } from "./api/flowMetaWrites";
export { websocketMessagesQuery, sseParseQuery } from "./api/inspectorQueries";
