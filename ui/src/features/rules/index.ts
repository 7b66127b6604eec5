// Traffic rules: the drawer that writes them, its target forms and the reads
// and writes of the stored rules.
export { RulesDrawer, type RulesDrawerProps } from "./components/RulesDrawer";
export { rulesQuery, useRules } from "./api/rulesQuery";
export { useDeleteRule, useSaveRule } from "./api/ruleWrites";
export { ruleKindLabel, ruleKindLabels, ruleKinds, ruleSummary } from "./ruleEditing";
