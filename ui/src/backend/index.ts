// The page's way to the application's core: the backend client, its preview
// data, usage analytics and the live server-sent-event feed.
export {
  backend,
  createBackend,
  previewMode,
  openAuxWindowCommand,
  CONFIGURE_SYSTEM_PROXY_KEY,
  DOWNLOAD_HOST,
  PREVIEW_TEXTS,
  type Backend,
  type BackendTransport,
} from "./client";
export { PreviewState, FLAG_COLORS } from "./previewState";
export {
  previewFlows,
  previewWebSocketMessages,
  largePreviewBody,
  PREVIEW_HOSTS,
  PREVIEW_APP_ORIGIN,
} from "./previewData";
export {
  initAnalytics,
  trackEvent,
  trackFeature,
  trackError,
  analyticsEnabled,
  setAnalyticsEnabled,
  createAnalytics,
  safeProperties,
  errorReason,
  ANALYTICS_PROJECT_KEY,
  FEATURES,
  ERROR_SOURCES,
  ERROR_REASONS,
  type AnalyticsFeature,
  type AnalyticsEventName,
  type ErrorSource,
  type ErrorReason,
  type TrackErrorOptions,
} from "./analytics";
export {
  mergeLiveUpdate,
  flowFromLive,
  isLiveStream,
  liveParse,
  liveUpdateFromDetail,
  SSE_LIVE_EVENT,
  SSE_LIVE_DOM_EVENT,
  type LiveSseRecord,
  type LiveStreams,
} from "./sseLive";
export type * from "./types";
