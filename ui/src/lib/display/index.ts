// Flow display helpers: formatting, flow texts, sidebar helpers, document
// helpers, the copy button and the grid set-up.
export * from "./format";
export * from "./flowText";
export * from "./sources";
export * from "./dom";
export * from "./CopyButton";
export * from "./gridSetup";
export * from "./ToolDrawer";
