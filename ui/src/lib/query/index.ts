// The flow search query: parsing, matching and completion. See each file's
// header for the contracts.
export * from "./keys";
export * from "./parse";
export * from "./match";
export * from "./complete";
export * from "./filter";
