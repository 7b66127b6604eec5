// Capture: the listener's status, start and stop, the system proxy switch
// and the strip's no-caching and passthrough switches.
export { CaptureStrip, domainLines, type CaptureStripProps } from "./components/CaptureStrip";
export {
  CaptureError,
  STILL_RUNNING_NOTE,
  captureFailureText,
  errorText,
  startCapture,
  type CaptureDeps,
} from "./api/captureCommands";
export { runSequence, type RunSequence } from "./api/captureRuns";
export { initialStatus, statusQuery, useStatus } from "./api/statusQuery";
export { useCapture } from "./api/useCapture";
export { noCachingQuery, passthroughQuery, useNoCaching, usePassthrough } from "./api/proxySwitches";
export { useOrderedSetting, type SettingOptions } from "./api/useOrderedSetting";
export {
  autoSystemProxyQuery,
  changeConfigureSystemProxy,
  useConfigureSystemProxySwitch,
  type SwitchStorage,
  type SystemProxyBackend,
} from "./api/systemProxySwitch";
