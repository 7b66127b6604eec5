// The backend client: one method per command of the application. Inside the
// desktop shell each method invokes its command with a camelCase argument
// object and resolves with the parsed result or rejects with the backend's
// error text itself. Outside it (preview mode) the methods answer from the
// sample traffic or refuse with a fixed message; nothing is invoked.
import { inShell, invoke as shellInvoke, appWindow, type InvokeOptions } from "../shell";
import { filterPreviewFlows } from "./previewQuery";
import { PreviewState } from "./previewState";
import type {
  BreakpointDetail,
  BreakpointEdit,
  BreakpointHit,
  CertificateStatus,
  ClientApp,
  ComposeRequest,
  DatabaseStats,
  DiagnosticLogStatus,
  DiagnosticRecord,
  Flow,
  FlowList,
  HarExport,
  HarImport,
  NoCachingConfig,
  PassthroughConfig,
  ProxyStatus,
  RgbaColor,
  Rule,
  SseParse,
  SystemProxyHelperStatus,
  UpdateChangelog,
  WebSocketMessage,
  WindowTheme,
  WsExportResult,
} from "./types";

/** True when the page runs outside the desktop shell; fixed at load. */
export const previewMode: boolean = !inShell;

/** How the client reaches the shell: its command call and window background. */
export interface BackendTransport {
  invoke<T>(cmd: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<T>;
  setWindowBackground(value: RgbaColor | string): Promise<void>;
}

const shellTransport: BackendTransport = {
  invoke: (cmd, args, options) => shellInvoke(cmd, args, options),
  setWindowBackground: (value) => appWindow.setBackgroundColor(value),
};

/** The local-storage flag of the automatic system proxy. */
export const CONFIGURE_SYSTEM_PROXY_KEY = "brelvo-configure-system-proxy";

/** The maker's download host for the changelog (a build setting; empty: none). */
export const DOWNLOAD_HOST: string = (import.meta.env.VITE_BRELVO_DOWNLOAD_HOST as string | undefined) ?? "";

export const PREVIEW_TEXTS = {
  helperDesktopOnly: "系统代理助手仅支持桌面应用",
  sse: "SSE parsing needs the desktop runtime",
  compose: "Compose needs the desktop runtime",
  breakpoint: "Breakpoint editing needs the desktop runtime",
  harImport: "HAR import needs the desktop runtime",
  harExport: "HAR export needs the desktop runtime",
  wsExport: "WebSocket message export needs the desktop runtime",
  telemetry: "Telemetry is only available in the desktop app",
  changelogUnset: "Update changelog is not configured",
} as const;

const PREVIEW_CERTIFICATE: CertificateStatus = {
  exists: true,
  trustedOnMac: false,
  certificatePath: "~/Library/Application Support/brelvo/certificates/brelvo-ca.pem",
  commonName: "Brelvo Root CA",
};

const PREVIEW_DATABASE: DatabaseStats = {
  pageSize: 4096,
  pageCount: 0,
  freelistCount: 0,
  fileBytes: 0,
  reclaimableBytes: 0,
};

// Only the keys the caller gave: an undefined argument is left out.
function argsOf(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

function refuse<T>(text: string): Promise<T> {
  return Promise.reject(new Error(text));
}

function readLocal(key: string): string | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

async function fetchChangelog(): Promise<UpdateChangelog> {
  if (!DOWNLOAD_HOST) throw new Error(PREVIEW_TEXTS.changelogUnset);
  const base = DOWNLOAD_HOST.includes("://") ? DOWNLOAD_HOST : `https://${DOWNLOAD_HOST}`;
  const response = await fetch(new URL("/downloads/changelog.json", base));
  if (!response.ok) throw new Error(`changelog request failed: ${response.status}`);
  return (await response.json()) as UpdateChangelog;
}

/** Builds a client over `transport`, or a preview client over `preview` when it is null. */
export function createBackend(transport: BackendTransport | null, preview: PreviewState = new PreviewState()) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> =>
    transport!.invoke<T>(cmd, argsOf(args), options);
  const inPreview = transport === null;
  // In preview mode `answer` runs at once and its value (or throw) settles the call.
  function either<T>(
    cmd: string,
    args: Record<string, unknown>,
    answer: () => T | Promise<T>,
    options?: InvokeOptions,
  ): Promise<T> {
    if (!inPreview) return call<T>(cmd, args, options);
    try {
      return Promise.resolve(answer());
    } catch (error) {
      return Promise.reject(error);
    }
  }
  const none = () => null;

  return {
    // --- proxy and system proxy
    status: () =>
      either<ProxyStatus>(
        "proxy_status",
        {},
        () => ({
          running: preview.running,
          host: "0.0.0.0",
          port: 9090,
          captured: preview.flows.length,
        }),
        { cache: true },
      ),
    start: (port: number) =>
      either<null>("start_proxy", { port }, () => {
        preview.running = true;
        return null;
      }),
    stop: () =>
      either<null>("stop_proxy", {}, () => {
        preview.running = false;
        return null;
      }),
    systemProxyHelperStatus: () =>
      inPreview
        ? refuse<SystemProxyHelperStatus>(PREVIEW_TEXTS.helperDesktopOnly)
        : call<SystemProxyHelperStatus>("system_proxy_helper_status"),
    openSystemProxyHelperSettings: () =>
      inPreview ? refuse<null>(PREVIEW_TEXTS.helperDesktopOnly) : call<null>("open_system_proxy_helper_settings"),
    enableSystemProxy: () => either<null>("enable_system_proxy", {}, none),
    restoreSystemProxy: () => either<null>("restore_system_proxy", {}, none),
    autoSystemProxy: () =>
      either<boolean | null>("get_auto_system_proxy", {}, () => readLocal(CONFIGURE_SYSTEM_PROXY_KEY) === "true"),
    setAutoSystemProxy: (enabled: boolean) => either<null>("set_auto_system_proxy", { enabled }, none),

    // --- traffic
    flows: (query: string) =>
      either<FlowList>("list_flows", { query }, () => filterPreviewFlows(preview.flows, query), { cache: true }),
    flowSummaries: (query: string) =>
      either<FlowList>("list_flow_summaries", { query }, () => filterPreviewFlows(preview.flows, query), {
        cache: true,
      }),
    flowDetail: (id: string) =>
      either<Flow | null>("get_flow", { id }, () => preview.flows.find((f) => f.id === id) ?? null, { cache: true }),
    websocketMessages: (flowId: string) =>
      either<WebSocketMessage[]>(
        "list_websocket_messages",
        { flowId },
        () => preview.messages.filter((m) => m.flowId === flowId),
        { cache: true },
      ),
    parseSse: (flowId: string) =>
      inPreview ? refuse<SseParse>(PREVIEW_TEXTS.sse) : call<SseParse>("parse_sse", { flowId }),
    clear: () => either<null>("clear_flows", {}, none),
    deleteFlow: (id: string) => either<null>("delete_flow", { id }, () => preview.deleteFlow(id)),
    setFlowMeta: (id: string, flag: string | null | undefined, comment: string | undefined) =>
      either<null>("set_flow_meta", { id, flag, comment }, () => preview.setFlowMeta(id, flag, comment)),
    repeat: (id: string) => either<null>("repeat_flow", { id }, none),
    compose: (request: ComposeRequest) =>
      inPreview ? refuse<Flow>(PREVIEW_TEXTS.compose) : call<Flow>("compose_request", { request }),
    clientApps: (ids: string[]) =>
      either<Record<string, ClientApp>>("list_client_apps", { ids }, () => ({}), { cache: true }),

    // --- rules and breakpoints
    rules: () => either<Rule[]>("list_rules", {}, () => [...preview.rules], { cache: true }),
    saveRule: (rule: Rule) => either<null>("save_rule", { rule }, () => preview.saveRule(rule)),
    deleteRule: (id: string) => either<null>("delete_rule", { id }, () => preview.deleteRule(id)),
    breakpoints: () => either<BreakpointHit[]>("list_breakpoints", {}, () => [], { cache: true }),
    breakpoint: (id: string) =>
      inPreview ? refuse<BreakpointDetail>(PREVIEW_TEXTS.breakpoint) : call<BreakpointDetail>("get_breakpoint", { id }),
    applyBreakpoint: (id: string, edit: BreakpointEdit) =>
      inPreview ? refuse<null>(PREVIEW_TEXTS.breakpoint) : call<null>("apply_breakpoint", { id, edit }),
    continueBreakpoint: (id: string) =>
      inPreview ? refuse<null>(PREVIEW_TEXTS.breakpoint) : call<null>("continue_breakpoint", { id }),
    abortBreakpoint: (id: string) =>
      inPreview ? refuse<null>(PREVIEW_TEXTS.breakpoint) : call<null>("abort_breakpoint", { id }),

    // --- files, certificates and settings
    importHar: (path: string) =>
      inPreview ? refuse<HarImport>(PREVIEW_TEXTS.harImport) : call<HarImport>("import_har", { path }),
    exportHar: (path: string, query: string) =>
      inPreview ? refuse<HarExport>(PREVIEW_TEXTS.harExport) : call<HarExport>("export_har", { path, query }),
    exportHarIds: (path: string, ids: string[]) =>
      inPreview ? refuse<HarExport>(PREVIEW_TEXTS.harExport) : call<HarExport>("export_har_ids", { path, ids }),
    exportWsMessages: (path: string, flowId: string) =>
      inPreview
        ? refuse<WsExportResult>(PREVIEW_TEXTS.wsExport)
        : call<WsExportResult>("export_ws_messages", { path, flowId }),
    certificateStatus: () => either<CertificateStatus>("certificate_status", {}, () => ({ ...PREVIEW_CERTIFICATE })),
    ensureCertificate: () => either<CertificateStatus>("ensure_certificate", {}, () => ({ ...PREVIEW_CERTIFICATE })),
    installCertificateOnMac: () =>
      either<CertificateStatus>("install_certificate_on_mac", {}, () => ({
        exists: true,
        trustedOnMac: true,
        certificatePath: "Preview certificate",
        commonName: "Brelvo Root CA",
      })),
    exportCertificate: (directory: string) =>
      either<string>("export_certificate", { directory }, () => `${directory}/brelvo-ca.pem`),
    importCustomCertificate: (path: string) =>
      either<CertificateStatus>("import_custom_certificate", { path }, () => ({ ...PREVIEW_CERTIFICATE })),
    resetCertificates: () => either<CertificateStatus>("reset_certificates", {}, () => ({ ...PREVIEW_CERTIFICATE })),
    noCachingConfig: () =>
      either<NoCachingConfig>("get_no_caching_config", {}, () => ({ enabled: false, mode: "all", domains: [] })),
    setNoCachingConfig: (cfg: Partial<NoCachingConfig>) => either<null>("set_no_caching_config", { cfg }, none),
    passthrough: () => either<PassthroughConfig>("get_passthrough", {}, () => ({ enabled: false, domains: [] })),
    setPassthrough: (enabled: boolean, domains: string[]) =>
      either<null>("set_passthrough", { enabled, domains }, none),

    // --- diagnostics, storage, application and window
    diagnosticLogStatus: () =>
      either<DiagnosticLogStatus>("diagnostic_log_status", {}, () => ({
        directory: "Preview mode",
        currentFile: "",
        totalBytes: 0,
        fileCount: 0,
        retentionFiles: 5,
        maxFileBytes: 5242880,
      })),
    diagnosticLogTail: (limit = 200) => either<DiagnosticRecord[]>("diagnostic_log_tail", { limit }, () => []),
    clearDiagnosticLogs: () => either<null>("clear_diagnostic_logs", {}, none),
    revealDiagnosticLogs: () => either<null>("reveal_diagnostic_logs", {}, none),
    databaseStats: () => either<DatabaseStats>("database_stats", {}, () => ({ ...PREVIEW_DATABASE })),
    compactDatabase: () => either<DatabaseStats>("compact_database", {}, () => ({ ...PREVIEW_DATABASE })),
    updateChangelog: () => (inPreview ? fetchChangelog() : call<UpdateChangelog>("fetch_update_changelog")),
    sendTelemetry: (apiKey: string, distinctId: string, event: string, properties: Record<string, unknown>) =>
      inPreview
        ? refuse<null>(PREVIEW_TEXTS.telemetry)
        : call<null>("send_telemetry_event", { apiKey, distinctId, event, properties }),
    setApplicationLanguage: (locale: string) => either<null>("set_application_language", { locale }, none),
    syncWindowAppearance: (theme: WindowTheme) => either<null>("sync_window_appearance", { theme }, none),
    setWindowBackground: (value: RgbaColor | string) =>
      inPreview ? Promise.resolve(null) : transport!.setWindowBackground(value).then(() => null),
  };
}

export type Backend = ReturnType<typeof createBackend>;

/** The page's one backend client. */
export const backend: Backend = createBackend(previewMode ? null : shellTransport);

/**
 * Opens an auxiliary window ("settings" or "updater"); the window routing's
 * own call, outside `backend`. In preview mode there is no window to open.
 */
export function openAuxWindowCommand(label: "settings" | "updater"): Promise<null> {
  if (previewMode) return Promise.reject("Auxiliary windows need the desktop runtime");
  return shellTransport.invoke<null>("open_aux_window", { label });
}
