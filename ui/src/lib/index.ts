// The page's pure modules in one import. Each file's header gives the
// contracts of its exports.
export type * from "./types";
export * from "./flowFlags";
export * from "./contentClass";
export * from "./query";
export * from "./request";
export * from "./codeExport";
export * from "./savedQueries";
export * from "./columns";
export * from "./rules";
export * from "./harMessages";
export * from "./display";
