// Composed requests, header text and breakpoint targets.
export * from "./url";
export * from "./headerText";
export * from "./compose";
export * from "./breakpoint";
