// The page side of the desktop shell: commands (for the backend client only),
// events, the calling window, and the version. The updater and process
// interfaces load on demand: ./updater and ./process.
export {
  NO_SHELL,
  activeBridge,
  appVersion,
  inShell,
  invoke,
  listen,
  shellOp,
  useBridgeForTesting,
  windowLabel,
} from "./connection";
export { ShellBridge, CONNECTION_CLOSED, listChangeOf } from "./bridge";
export type {
  BridgeOptions,
  EventHandler,
  InvokeOptions,
  ListChange,
  SocketFactory,
  SocketLike,
  Unlisten,
  WindowState,
} from "./bridge";
export { appWindow, type AppWindow, type Theme } from "./window";
