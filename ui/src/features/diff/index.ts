// Flow comparison and deletion: the diff drawer, the comparison it shows
// and the delete confirmation.
export { DiffDrawer, DiffRow, type DiffDrawerProps } from "./components/DiffDrawer";
export { DeleteSessionDialog, type DeleteSessionDialogProps } from "./components/DeleteSessionDialog";
export { compareFlows, countChanges, diffBodyLines, diffHeaders } from "./compareFlows";
