// Window routing and the small pieces several views share (the page root
// itself is ./startPage, which main.tsx runs).
export { AuxWindowRoot } from "./AuxWindowRoot";
export { openAuxWindow } from "./openAuxWindow";
export {
  loadUpdater,
  loadProcess,
  loadOnDemand,
  PRELOAD_ERROR_EVENT,
  type UpdaterModule,
  type ProcessModule,
} from "./onDemand";
export { installDragRegions } from "./dragRegion";
export { createQueryClient } from "./queryClient";
export { readWindowKind, markAuxWindow } from "./windowKind";
export { changeConfigureSystemProxy, type SystemProxyBackend } from "../features/capture";
export { brandMarkSrc, pageIconSrc, PanelShownGlyph, PanelHiddenGlyph } from "./glyphs";
export type { PreferencesWindowProps } from "../features/preferences";
