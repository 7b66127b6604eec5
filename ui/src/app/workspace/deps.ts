// What the workspace takes from the page's other modules, in one place.
import { inShell, listen, shellOp } from "../../shell";

export type {
  ClientApp,
  Flow,
  FlowList,
  HeaderPair,
  NoCachingConfig,
  PassthroughConfig,
  ProxyStatus,
  Rule,
  RuleHit,
  SseLiveUpdate,
} from "../../backend";
export {
  backend,
  previewMode,
  trackError,
  trackFeature,
  mergeLiveUpdate,
  flowFromLive,
  isLiveStream,
  liveUpdateFromDetail,
  SSE_LIVE_EVENT,
  SSE_LIVE_DOM_EVENT,
  type LiveSseRecord,
  type LiveStreams,
} from "../../backend";
export { appWindow } from "../../shell";
export { openAuxWindow } from "../openAuxWindow";
export { brandMarkSrc, pageIconSrc, PanelHiddenGlyph, PanelShownGlyph } from "../glyphs";
export { watchPreferences } from "../../prefs";

// Whether the system's window buttons sit over the page's top strip: only
// in the macOS desktop shell. Elsewhere (a Linux window's own title bar, a
// browser tab) the strip keeps no room for them.
export function windowButtonsInPage(): boolean {
  return inShell && /Macintosh/.test(navigator.userAgent);
}

// Whether the calling window is in full screen; false outside the shell or
// when the shell cannot tell.
export function windowIsFullscreen(): Promise<boolean> {
  if (!inShell) return Promise.resolve(false);
  return shellOp<boolean>("window.isFullscreen").then(
    (value) => value === true,
    () => false,
  );
}

// Subscribes to a shell event; the returned function ends the subscription.
export function listenShellEvent(event: string, handler: (payload: unknown) => void): () => void {
  return listen<unknown>(event, (payload) => handler(payload));
}

export { useOptionalI18n as useI18n, type Translate } from "../../i18n/optional";
export * from "../../lib";
