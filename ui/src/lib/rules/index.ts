// Rule targets, rules drafted from flows and the rule-hit summary.
export * from "./targets";
export * from "./fromFlow";
export * from "./hits";
