// What the shell's /__brelvo/bridge.js puts on every page it serves.
interface BrelvoShellGlobal {
  readonly label: string;
}

interface Window {
  __BRELVO_SHELL__?: BrelvoShellGlobal;
}
