// What the workspace takes from the page's other modules, in one place.
import { useContext } from "react";
import { I18nContext, en, type I18nKey } from "../i18n";
import { inShell, listen, shellOp } from "../shell";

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
} from "../backend";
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
} from "../backend";
export { appWindow } from "../shell";
export { openAuxWindow, brandMarkSrc, pageIconSrc, PanelHiddenGlyph, PanelShownGlyph } from "../app";
export { watchPreferences } from "../prefs";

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

export type Translate = (key: I18nKey, vars?: Record<string, string | number>) => string;

// The keyed texts of the page's language. Outside the provider the texts
// are English and `localized` is undefined, so the phrase translator still
// reaches them; inside it, keyed subtrees carry data-localized="true".
export function useI18n(): { t: Translate; locale: string; localized: "true" | undefined } {
  const value = useContext(I18nContext);
  if (value) return { t: value.t, locale: value.locale, localized: "true" };
  return { t: (key) => en[key] ?? key, locale: "en", localized: undefined };
}

export * from "../lib";

// Rule kinds and their labels, in the rules editor's order.
export const ruleKindLabels = {
  block: "Block",
  allow: "Allow",
  map_local: "Map Local",
  map_remote: "Map Remote",
  mock: "Mock Response",
  network: "Network Conditions",
  rewrite: "Rewrite",
  breakpoint: "Breakpoint",
  reply_from_flow: "Reply from Flow",
} as const;
export type RuleKindId = keyof typeof ruleKindLabels;
export const ruleKinds = Object.keys(ruleKindLabels) as RuleKindId[];
