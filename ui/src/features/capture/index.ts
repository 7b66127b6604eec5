// Capture: the listener's start and stop, the system proxy switch and the
// strip's no-caching and passthrough switches.
export { CaptureStrip, domainLines, type CaptureStripProps } from "./components/CaptureStrip";
export { CaptureError, STILL_RUNNING_NOTE, errorText, startCapture, type CaptureDeps } from "./api/captureCommands";
export { runSequence, type RunSequence } from "./api/switchCommit";
export { useOrderedSetting } from "./api/useOrderedSetting";
export { changeConfigureSystemProxy, type SwitchStorage, type SystemProxyBackend } from "./api/systemProxySwitch";
