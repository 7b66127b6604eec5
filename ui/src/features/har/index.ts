// HAR files: the drawer that imports and exports them by typed path.
export { HarDrawer, type HarDrawerProps } from "./components/HarDrawer";
export { useExportHar, useImportHar } from "./api/harWrites";
