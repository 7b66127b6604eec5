// What the workspace takes from the page's other modules, in one place.
// Stand-ins (depsLib.ts) cover what the owning modules do not export yet.
import { useContext } from "react";
import { I18nContext, en, type I18nKey } from "../i18n";
import { listen } from "../shell";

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
export { applyPreferences, loadPreferences } from "../prefs";

// Subscribes to a shell event; the returned function ends the subscription.
export function listenShellEvent(event: string, handler: (payload: unknown) => void): () => void {
  return listen<unknown>(event, (payload) => handler(payload));
}

export type Translate = (key: I18nKey, vars?: Record<string, string | number>) => string;

// The keyed texts of the page's language; English outside the provider.
export function useI18n(): { t: Translate; locale: string } {
  const value = useContext(I18nContext);
  if (value) return { t: value.t, locale: value.locale };
  return { t: (key) => en[key] ?? key, locale: "en" };
}

export * from "./depsLib";
export { contentCategory } from "../lib/contentClass";
export { flagClassName, hasNote } from "../lib/flowFlags";
export { completeFlowQuery, type CompletionItem, type FlowQueryCompletion } from "../lib/query";
export { composeRequestFromFlow, emptyComposeRequest, flowUrl, type ComposeRequest } from "../lib/request";
export {
  clampColumnWidth,
  defaultTableView,
  isStripedRow,
  loadTableView,
  normalizeHidden,
  saveTableView,
  trafficColumns,
  visibleColumns,
  type TableColumn,
  type TableView,
  type TrafficColumnId,
} from "../lib/columns";
