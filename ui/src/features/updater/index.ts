// Software update: the updater window's view, the main window's banner and
// the update flow behind them.
export { SoftwareUpdateView, type SoftwareUpdateViewProps } from "./components/SoftwareUpdateView";
export { UpdateBanner } from "./components/UpdateBanner";
export { changelogQuery, type UpdateShell } from "./api/updateDeps";
export { BANNER_KEY, LAST_CHECK_KEY, UpdateFlow, type UpdateDeps, type UpdateHandle } from "./api/updateFlow";
