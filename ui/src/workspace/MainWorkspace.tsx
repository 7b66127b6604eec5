// The main window's workspace: owns the state the traffic views share, polls
// the backend, lays out sidebar, traffic list and inspector, and answers the
// capture button, menu events, palette and shortcuts.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Braces } from "lucide-react";
import "../style";
import "./workspace.css";
import { CaptureStrip } from "./CaptureStrip";
import { CommandPalette, type PaletteCommand } from "./CommandPalette";
import { ContextMenu, type MenuItem } from "./ContextMenu";
import { SourcesSidebar } from "./SourcesSidebar";
import { ErrorBanner, QueryErrors, SearchToolbar } from "./SearchToolbar";
import { TrafficGrid } from "./TrafficGrid";
import { DeleteSessionDialog, InspectorPlaceholder, PlaceholderDrawer } from "./Placeholders";
import { errorText, startCapture as runStartCapture } from "./captureCommands";
import { navigate, isNavigationKey } from "./navigation";
import { parseRecentActions, pushRecent, RECENT_ACTIONS_KEY, toggleTerm } from "./paletteRank";
import { readQueryErrors, sameQueryErrors, type QueryError } from "./queryErrors";
import { useShellEvent } from "./shellEvents";
import { beginCommit, commitLog, resetBase, settleCommit, shownValue, type CommitLog } from "./switchCommit";
import {
  INSPECTOR_DEFAULT,
  SIDEBAR_TOGGLE_WIDTH,
  clampInspectorWidth,
  clampSidebarWidth,
  storedInspectorWidth,
  storedSidebarWidth,
} from "./paneWidths";
import {
  appNameOf,
  applyPreferences,
  backend,
  brandMarkSrc,
  codeExport,
  codeExportTargets,
  composeRequestFromFlow,
  contentCategory,
  copyText,
  curlCommand,
  emptyComposeRequest,
  flowFromLive,
  flowUrl,
  isEditableTarget,
  liveUpdateFromDetail,
  loadPreferences,
  loadSavedQueries,
  loadTableView,
  mergeLiveUpdate,
  normalizeHidden,
  openAuxWindow,
  pageIconSrc,
  PanelHiddenGlyph,
  PanelShownGlyph,
  previewMode,
  removeSavedQuery,
  ruleFromFlow,
  ruleKindLabels,
  saveTableView,
  defaultTableView,
  sizeText,
  SSE_LIVE_DOM_EVENT,
  SSE_LIVE_EVENT,
  storeSavedQueries,
  trackError,
  trackFeature,
  trafficColumns,
  upsertSavedQuery,
  useI18n,
  visibleColumns,
  type ClientApp,
  type ComposeRequest,
  type Flow,
  type LiveStreams,
  type NoCachingConfig,
  type PassthroughConfig,
  type ProxyStatus,
  type SavedQuery,
  type SidebarFilter,
  type SseLiveUpdate,
  type TableView,
} from "./deps";

const SIDEBAR_KEY = "brelvo-sidebar-width";
const INSPECTOR_KEY = "brelvo-inspector-width";
const COLLAPSED_KEY = "brelvo-detail-collapsed";
const FAVORITES_KEY = "brelvo-favorites";
const CONFIGURE_KEY = "brelvo-configure-system-proxy";
const PREFERENCES_KEY = "brelvo-preferences";

const initialStatus: ProxyStatus = { running: false, host: "0.0.0.0", port: 9090, captured: 0 };
const noFlows: Flow[] = [];
const noErrors: QueryError[] = [];

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage refused: the value lasts for this page only.
  }
}

function windowWidthNow(): number {
  return typeof window === "undefined" ? 1280 : window.innerWidth;
}

function loadFavorites(): Set<string> {
  const text = read(FAVORITES_KEY);
  if (text === null) return new Set();
  try {
    const value: unknown = JSON.parse(text);
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    trackError("favorites-load", new Error("Invalid saved favorites"));
    return new Set();
  }
}

function loadRecent(): string[] {
  const { ids, error } = parseRecentActions(read(RECENT_ACTIONS_KEY));
  if (error) trackError("recent-actions-load", new Error("Invalid recent actions"));
  return ids;
}

function matchesFilter(flow: Flow, filter: SidebarFilter, favorites: Set<string>, apps: Record<string, ClientApp>): boolean {
  switch (filter.kind) {
    case "all":
      return true;
    case "saved":
      return favorites.has(flow.id);
    case "app":
      return appNameOf(flow, apps) === filter.value;
    case "domain":
      return flow.host === filter.value;
    case "method":
      return flow.method === filter.value;
    default:
      return contentCategory(flow) === filter.value;
  }
}

type FlowMenu = { flow: Flow; x: number; y: number; cell: HTMLElement | null };
type PendingDelete = { flow: Flow; busy: boolean; error: string };
type Diff = { a: string | null; b: string | null };

export function MainWorkspace() {
  const { t } = useI18n();
  const queryClient = useQueryClient();

  // ---- state ----------------------------------------------------------------
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SidebarFilter>({ kind: "all" });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [liveStreams, setLiveStreams] = useState<LiveStreams>(() => new Map());
  const [windowWidth, setWindowWidth] = useState(windowWidthNow);
  const [inspectorWidth, setInspectorWidth] = useState(() =>
    clampInspectorWidth(storedInspectorWidth(read(INSPECTOR_KEY)), windowWidthNow(), 0),
  );
  const [sidebarWidth, setSidebarWidth] = useState(() =>
    clampSidebarWidth(storedSidebarWidth(read(SIDEBAR_KEY)), windowWidthNow(), INSPECTOR_DEFAULT),
  );
  const [inspectorCollapsed, setCollapsed] = useState(() => {
    const text = read(COLLAPSED_KEY);
    return text === null ? true : text === "true";
  });
  const [configureSystemProxy, setConfigureSystemProxy] = useState(() => read(CONFIGURE_KEY) === "true");
  const systemProxyEngaged = useRef(false);
  const [captureBusy, setCaptureBusy] = useState(false);
  const [proxyError, setProxyError] = useState("");
  const [favorites] = useState(loadFavorites);
  const [savedQueries, setSavedQueries] = useState<SavedQuery[]>(loadSavedQueries);
  const [recentActions, setRecentActions] = useState<string[]>(loadRecent);
  const [tableView, setTableViewState] = useState<TableView>(loadTableView);
  const [noCachingLog, setNoCachingLog] = useState<CommitLog<NoCachingConfig>>(() =>
    commitLog({ enabled: false, mode: "all", domains: [] }),
  );
  const [passthroughLog, setPassthroughLog] = useState<CommitLog<PassthroughConfig>>(() => commitLog({ enabled: false, domains: [] }));
  const [windowFocused, setWindowFocused] = useState(true);
  const [fullscreen, setFullscreen] = useState(false);
  const [gridWidth, setGridWidth] = useState(windowWidthNow);
  const [pageSize, setPageSize] = useState(20);
  const [rowOrder, setRowOrder] = useState<string[]>([]);

  // Overlays.
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [flowMenu, setFlowMenu] = useState<FlowMenu | null>(null);
  const [columnMenu, setColumnMenu] = useState<{ x: number; y: number } | null>(null);
  const [rulesDrawer, setRulesDrawer] = useState<{ rule: ReturnType<typeof ruleFromFlow> | null } | null>(null);
  const [composeDraft, setComposeDraft] = useState<ComposeRequest | null>(null);
  const [diff, setDiff] = useState<Diff | null>(null);
  const [harDrawer, setHarDrawer] = useState<{ ids: string[] | null } | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const [certificatePanel, setCertificatePanel] = useState<string | null>(null);

  const searchRef = useRef<HTMLInputElement>(null);
  const gridBoxRef = useRef<HTMLDivElement>(null);

  const noCaching = shownValue(noCachingLog);
  const passthrough = shownValue(passthroughLog);

  // ---- polling ----------------------------------------------------------------
  const statusQuery = useQuery({ queryKey: ["status"], queryFn: () => backend.status(), refetchInterval: 500 });
  const status = statusQuery.data ?? initialStatus;
  const flowsQuery = useQuery({
    queryKey: ["flows", query],
    queryFn: () => backend.flowSummaries(query),
    refetchInterval: 500,
  });
  const fetched = flowsQuery.data?.flows ?? noFlows;
  const rawErrors = flowsQuery.data?.errors;
  const errorsRef = useRef<QueryError[]>(noErrors);
  const nextErrors = readQueryErrors(rawErrors);
  if (!sameQueryErrors(errorsRef.current, nextErrors)) errorsRef.current = nextErrors;
  const queryErrors = errorsRef.current;

  const connectionIds = useMemo(() => {
    const ids: string[] = [];
    for (const f of fetched) if (f.connectionId && !ids.includes(f.connectionId)) ids.push(f.connectionId);
    return ids;
  }, [fetched]);
  const appsQuery = useQuery({
    queryKey: ["client-apps", connectionIds.join(",")],
    queryFn: () => backend.clientApps(connectionIds),
    refetchInterval: 1500,
    enabled: connectionIds.length > 0,
    placeholderData: keepPreviousData,
  });
  const apps: Record<string, ClientApp> = useMemo(() => appsQuery.data ?? {}, [appsQuery.data]);

  const detailQuery = useQuery({
    queryKey: ["flow", selectedId],
    queryFn: () => backend.flowDetail(selectedId as string),
    refetchInterval: 1000,
    enabled: selectedId !== null,
  });

  const refetchFlows = useCallback(() => queryClient.refetchQueries({ queryKey: ["flows"] }), [queryClient]);
  const refetchStatus = useCallback(() => queryClient.refetchQueries({ queryKey: ["status"] }), [queryClient]);

  // A changed, non-empty error list is reported once.
  useEffect(() => {
    if (queryErrors.length > 0) trackError("query-error", new Error(`${queryErrors[0][0]},${queryErrors[0][1]}`));
  }, [queryErrors]);

  // ---- derived rows -------------------------------------------------------------
  const rows = useMemo(() => {
    if (query.trim()) return fetched;
    const known = new Set(fetched.map((f) => f.id));
    const live: Flow[] = [];
    for (const record of liveStreams.values()) {
      if (record.done || known.has(record.id)) continue;
      const row = flowFromLive(record);
      if (row) live.push(row);
    }
    return live.length ? [...live, ...fetched] : fetched;
  }, [query, fetched, liveStreams]);
  const visibleRows = useMemo(
    () => (filter.kind === "all" ? rows : rows.filter((f) => matchesFilter(f, filter, favorites, apps))),
    [rows, filter, favorites, apps],
  );
  const savedCount = useMemo(() => rows.filter((f) => favorites.has(f.id)).length, [rows, favorites]);
  const selectedRow = selectedId ? rows.find((f) => f.id === selectedId) : undefined;
  const openFlow: Flow | null | undefined = selectedId ? (detailQuery.data === undefined ? selectedRow : detailQuery.data) : null;

  // ---- pane widths ----------------------------------------------------------------
  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  useEffect(() => {
    const nextSidebar = clampSidebarWidth(sidebarWidth, windowWidth, inspectorWidth);
    const nextInspector = clampInspectorWidth(inspectorWidth, windowWidth, nextSidebar);
    if (nextSidebar !== sidebarWidth) setSidebarWidth(nextSidebar);
    if (nextInspector !== inspectorWidth) setInspectorWidth(nextInspector);
  }, [windowWidth, sidebarWidth, inspectorWidth]);

  const setInspectorCollapsed = useCallback((collapsed: boolean) => {
    setCollapsed(collapsed);
    write(COLLAPSED_KEY, collapsed ? "true" : "false");
  }, []);
  const toggleSidebar = useCallback(() => {
    setSidebarWidth((width) => {
      const next = width === 0 ? clampSidebarWidth(SIDEBAR_TOGGLE_WIDTH, window.innerWidth, inspectorWidth) : 0;
      write(SIDEBAR_KEY, String(next));
      return next;
    });
  }, [inspectorWidth]);

  const startDrag = (
    event: ReactPointerEvent,
    bodyClass: string,
    widthAt: (x: number) => number,
    apply: (width: number) => void,
    storeKey: string,
  ) => {
    event.preventDefault();
    document.body.classList.add(bodyClass);
    let last: number | null = null;
    const move = (e: PointerEvent) => {
      last = widthAt(e.clientX);
      apply(last);
    };
    const up = () => {
      document.body.classList.remove(bodyClass);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (last !== null) write(storeKey, String(last));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onSidebarResizeStart = (event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startWidth = sidebarWidth;
    const inspector = inspectorCollapsed ? 0 : inspectorWidth;
    startDrag(event, "resizing-sidebar", (x) => clampSidebarWidth(startWidth + (x - startX), window.innerWidth, inspector), setSidebarWidth, SIDEBAR_KEY);
  };
  const onInspectorResizeStart = (event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startWidth = inspectorWidth;
    startDrag(event, "resizing-inspector", (x) => clampInspectorWidth(startWidth + (startX - x), window.innerWidth, sidebarWidth), setInspectorWidth, INSPECTOR_KEY);
  };

  // ---- grid box measure ---------------------------------------------------------------
  useEffect(() => {
    const box = gridBoxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      setGridWidth(box.clientWidth);
      setPageSize(Math.max(1, Math.floor(box.clientHeight / 36) - 1));
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  // ---- window state -------------------------------------------------------------------
  useEffect(() => {
    try {
      localStorage.removeItem("brelvo-brand-theme");
    } catch {
      // Nothing to clean.
    }
    let link = document.querySelector<HTMLLinkElement>("link[rel~='icon']");
    if (!link) {
      link = document.createElement("link");
      link.rel = "icon";
      document.head.appendChild(link);
    }
    link.href = pageIconSrc;
    const focus = () => setWindowFocused(true);
    const blur = () => setWindowFocused(false);
    const noMenu = (e: MouseEvent) => e.preventDefault();
    const askFullscreen = () => setFullscreen(typeof document !== "undefined" && document.fullscreenElement !== null);
    window.addEventListener("focus", focus);
    window.addEventListener("blur", blur);
    window.addEventListener("resize", askFullscreen);
    document.addEventListener("contextmenu", noMenu);
    return () => {
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", blur);
      window.removeEventListener("resize", askFullscreen);
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  // ---- settings read once, and kept in step with the other windows -------------------------------
  const startedRef = useRef(false);
  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    applyPreferences(loadPreferences());
    backend
      .noCachingConfig()
      .then((cfg) => setNoCachingLog((log) => resetBase(log, cfg)))
      .catch(() => {});
    backend
      .passthrough()
      .then((cfg) => setPassthroughLog((log) => resetBase(log, cfg)))
      .catch(() => {});
    backend
      .autoSystemProxy()
      .then((answer) => {
        const value = answer ?? read(CONFIGURE_KEY) === "true";
        if (answer === null) backend.setAutoSystemProxy(value).catch((e: unknown) => setProxyError(errorText(e)));
        write(CONFIGURE_KEY, value ? "true" : "false");
        systemProxyEngaged.current = value;
        setConfigureSystemProxy(value);
      })
      .catch((e: unknown) => setProxyError(errorText(e)));
  }, []);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === PREFERENCES_KEY) applyPreferences(loadPreferences());
      if (event.key === CONFIGURE_KEY) {
        const on = event.newValue === "true";
        systemProxyEngaged.current = on;
        setConfigureSystemProxy(on);
      }
    };
    const scheme = window.matchMedia?.("(prefers-color-scheme: dark)");
    const onScheme = () => {
      const prefs = loadPreferences();
      if (prefs.theme === "system") applyPreferences(prefs);
    };
    window.addEventListener("storage", onStorage);
    scheme?.addEventListener?.("change", onScheme);
    return () => {
      window.removeEventListener("storage", onStorage);
      scheme?.removeEventListener?.("change", onScheme);
    };
  }, []);

  // Keeps the system proxy pointed at a listener that runs (started elsewhere,
  // or running when the page opened).
  useEffect(() => {
    if (!configureSystemProxy || !status.running || systemProxyEngaged.current) return;
    systemProxyEngaged.current = true;
    backend.enableSystemProxy().catch((e: unknown) => {
      systemProxyEngaged.current = false;
      setProxyError(errorText(e));
    });
  }, [configureSystemProxy, status.running]);

  // ---- live streams -------------------------------------------------------------------
  const mergeLive = useCallback((update: SseLiveUpdate | null) => {
    if (update) setLiveStreams((map) => mergeLiveUpdate(map, update));
  }, []);
  useShellEvent(SSE_LIVE_EVENT, (payload) => mergeLive(liveUpdateFromDetail(payload)));
  useEffect(() => {
    const onLive = (event: Event) => mergeLive(liveUpdateFromDetail((event as CustomEvent).detail));
    window.addEventListener(SSE_LIVE_DOM_EVENT, onLive);
    return () => window.removeEventListener(SSE_LIVE_DOM_EVENT, onLive);
  }, [mergeLive]);
  useEffect(() => {
    const doneAtStart = new Set([...liveStreams.values()].filter((r) => r.done).map((r) => r.id));
    if (doneAtStart.size === 0) return;
    const timer = setTimeout(() => {
      setLiveStreams((map) => {
        const next = new Map(map);
        for (const id of doneAtStart) if (next.get(id)?.done) next.delete(id);
        return next;
      });
    }, 1500);
    return () => clearTimeout(timer);
  }, [liveStreams]);

  // ---- operations ---------------------------------------------------------------------
  const runBackendAction = useCallback(async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (error) {
      trackError("backend-action", error);
      setProxyError(errorText(error));
    }
  }, []);

  const statusRef = useRef(status);
  const configureRef = useRef(configureSystemProxy);
  useEffect(() => {
    statusRef.current = status;
    configureRef.current = configureSystemProxy;
  });

  const startCapture = useCallback(
    () =>
      runStartCapture({
        start: (port) => backend.start(port),
        stop: () => backend.stop(),
        enableSystemProxy: () => backend.enableSystemProxy(),
        port: statusRef.current.port,
        configureSystemProxy: configureRef.current,
        engaged: systemProxyEngaged,
        trackFeature: (name, props) => trackFeature(name as "system-proxy-enable", props),
        trackError: (source, error) => trackError(source as "system-proxy-enable", error),
      }),
    [],
  );

  const toggleCapture = useCallback(async () => {
    setCaptureBusy(true);
    setProxyError("");
    const running = statusRef.current.running;
    const feature = running ? "capture-stop" : "capture-start";
    try {
      if (running) {
        await backend.stop();
        systemProxyEngaged.current = false;
      } else {
        await startCapture();
      }
      trackFeature(feature, { entry: "toolbar", result: "success" });
      await refetchStatus();
    } catch (error) {
      trackFeature(feature, { entry: "toolbar", result: "error" });
      setProxyError(errorText(error));
    } finally {
      setCaptureBusy(false);
    }
  }, [startCapture, refetchStatus]);

  const stopCapture = useCallback(async () => {
    await backend.stop();
    systemProxyEngaged.current = false;
  }, []);

  const clearTraffic = useCallback(async () => {
    await backend.clear();
    setSelectedId(null);
    await refetchFlows();
  }, [refetchFlows]);

  const openHarDrawer = useCallback((ids: string[] | null) => {
    trackFeature("har-open", { entry: ids ? "selected-session" : "command-palette", result: "success" });
    setHarDrawer({ ids });
  }, []);

  const draftRule = useCallback((flow: Flow, kind: string) => setRulesDrawer({ rule: ruleFromFlow(flow, kind) }), []);

  const commitNoCaching = useCallback((next: NoCachingConfig) => {
    let seq = 0;
    setNoCachingLog((log) => {
      const begun = beginCommit(log, next);
      seq = begun.seq;
      return begun.log;
    });
    backend.setNoCachingConfig(next).then(
      () => setNoCachingLog((log) => settleCommit(log, seq, true)),
      (error: unknown) => {
        trackError("no-caching-commit", error);
        setNoCachingLog((log) => settleCommit(log, seq, false));
      },
    );
  }, []);
  const commitPassthrough = useCallback((next: PassthroughConfig) => {
    let seq = 0;
    setPassthroughLog((log) => {
      const begun = beginCommit(log, next);
      seq = begun.seq;
      return begun.log;
    });
    backend.setPassthrough(next.enabled, next.domains).then(
      () => setPassthroughLog((log) => settleCommit(log, seq, true)),
      (error: unknown) => {
        trackError("passthrough-commit", error);
        setPassthroughLog((log) => settleCommit(log, seq, false));
      },
    );
  }, []);

  const confirmDelete = useCallback(async () => {
    if (!pendingDelete) return;
    const id = pendingDelete.flow.id;
    setPendingDelete((p) => (p ? { ...p, busy: true, error: "" } : p));
    try {
      await backend.deleteFlow(id);
      trackFeature("flow-delete", { entry: "context-menu", result: "success" });
      setSelectedId((current) => (current === id ? null : current));
      setPendingDelete(null);
      await Promise.all([refetchFlows(), refetchStatus()]);
    } catch (error) {
      trackFeature("flow-delete", { entry: "context-menu", result: "error" });
      setPendingDelete((p) => (p ? { ...p, busy: false, error: errorText(error) } : p));
    }
  }, [pendingDelete, refetchFlows, refetchStatus]);

  const flowCellRef = useRef<HTMLElement | null>(null);
  const openFlowMenu = useCallback((flow: Flow, x: number, y: number, cell: HTMLElement | null) => {
    flowCellRef.current = cell;
    setFlowMenu({ flow, x, y, cell });
  }, []);
  const closeFlowMenu = useCallback((refocus: boolean) => {
    setFlowMenu(null);
    if (refocus) flowCellRef.current?.focus();
  }, []);

  const setTableView = useCallback((view: TableView) => {
    setTableViewState(view);
    saveTableView(view);
  }, []);

  // ---- palette commands ---------------------------------------------------------------
  const selected = selectedId ? (rows.find((f) => f.id === selectedId) ?? null) : null;
  const paletteCommands = useMemo<PaletteCommand[]>(() => {
    const running = status.running;
    const none = selected ? undefined : "Select a request first";
    const commands: PaletteCommand[] = [
      {
        id: "capture-start",
        title: "Start Capture",
        group: "Capture",
        hint: running ? "Capture is already running" : undefined,
        run: () =>
          void runBackendAction(async () => {
            await startCapture();
            trackFeature("capture-start", { entry: "command-palette", result: "success" });
            await refetchStatus();
          }),
      },
      {
        id: "capture-stop",
        title: "Stop Capture",
        group: "Capture",
        hint: running ? undefined : "Capture is not running",
        run: () =>
          void runBackendAction(async () => {
            await stopCapture();
            trackFeature("capture-stop", { entry: "command-palette", result: "success" });
            await refetchStatus();
          }),
      },
      { id: "open-proxy-settings", title: "Proxy Settings", group: "Settings", shortcut: "⌘,", run: () => openAuxWindow("settings") },
      {
        id: "system-proxy-restore",
        title: "Restore System Proxy",
        group: "Capture",
        run: () =>
          void runBackendAction(async () => {
            await backend.restoreSystemProxy();
            trackFeature("system-proxy-restore", { entry: "command-palette", result: "success" });
          }),
      },
      {
        id: "clear-traffic",
        title: "Clear Traffic",
        group: "Capture",
        hint: rows.length === 0 ? "No traffic to clear" : undefined,
        run: () =>
          void runBackendAction(async () => {
            await backend.clear();
            trackFeature("traffic-clear", { entry: "command-palette", result: "success" });
            setSelectedId(null);
            await refetchFlows();
          }),
      },
      { id: "open-rules", title: "Open Rules", group: "Tools", run: () => setRulesDrawer({ rule: null }) },
      { id: "open-compose", title: "Open Compose", group: "Tools", run: () => setComposeDraft(emptyComposeRequest()) },
      { id: "open-har", title: "Open HAR Import/Export", group: "Tools", run: () => openHarDrawer(null) },
      { id: "open-diff", title: "Open Request Comparison", group: "Tools", run: () => setDiff((d) => d ?? { a: null, b: null }) },
      { id: "open-certificates", title: "Open Certificates", group: "Tools", run: () => setCertificatePanel("mac") },
      {
        id: "toggle-sidebar",
        title: sidebarWidth === 0 ? "Show Sources Sidebar" : "Hide Sources Sidebar",
        group: "View",
        run: toggleSidebar,
      },
      {
        id: "toggle-inspector",
        title: inspectorCollapsed ? "Show Inspector" : "Hide Inspector",
        group: "View",
        run: () => setInspectorCollapsed(!inspectorCollapsed),
      },
      { id: "focus-search", title: "Focus Traffic Search", group: "View", shortcut: "⌘F", run: () => setTimeout(() => searchRef.current?.focus(), 0) },
      ...(
        [
          ["filter-get", "Filter GET Requests", "method:get"],
          ["filter-post", "Filter POST Requests", "method:post"],
          ["filter-4xx", "Filter 4xx Client Errors", "status:4xx"],
          ["filter-5xx", "Filter 5xx Server Errors", "status:5xx"],
          ["filter-ws", "Filter WebSocket Connections", "protocol:ws"],
          ["filter-json", "Filter JSON Responses", "type:json"],
        ] as const
      ).map(([id, title, term]) => ({ id, title, group: "Filters", run: () => setQuery((q) => toggleTerm(q, term)) })),
      { id: "filter-clear", title: "Clear Filters", group: "Filters", hint: query.trim() ? undefined : "No active filters", run: () => setQuery("") },
      {
        id: "repeat-selected",
        title: "Repeat Selected Request",
        group: "Selected Session",
        shortcut: "⌘R",
        hint: none,
        run: () =>
          void runBackendAction(async () => {
            if (!selected) return;
            await backend.repeat(selected.id);
            trackFeature("repeat", { entry: "command-palette", result: "success" });
            await refetchFlows();
          }),
      },
      {
        id: "copy-selected-url",
        title: "Copy Selected Request URL",
        group: "Selected Session",
        hint: none,
        run: () => selected && void copyText(flowUrl(selected)),
      },
      ...codeExportTargets.map((target) => ({
        id: `copy-selected-${target.id}`,
        title: `Copy Selected Request as ${target.label}`,
        group: "Selected Session",
        hint: none ?? (selected?.websocket ? "WebSocket sessions cannot be exported as code" : undefined),
        run: () => {
          const text = selected ? codeExport(selected, target.id) : undefined;
          if (text !== undefined) void copyText(text);
        },
      })),
      ...Object.entries(ruleKindLabels).map(([kind, label]) => ({
        id: `rule-from-selected-${kind}`,
        title: `Create ${label} Rule from This Request`,
        group: "Selected Session",
        hint: none,
        run: () => selected && draftRule(selected, kind),
      })),
    ];
    return commands;
  }, [
    status.running,
    selected,
    rows.length,
    sidebarWidth,
    inspectorCollapsed,
    query,
    runBackendAction,
    startCapture,
    stopCapture,
    refetchStatus,
    refetchFlows,
    toggleSidebar,
    setInspectorCollapsed,
    openHarDrawer,
    draftRule,
  ]);

  const runPaletteCommand = (command: PaletteCommand) => {
    const next = pushRecent(recentActions, command.id);
    setRecentActions(next);
    write(RECENT_ACTIONS_KEY, JSON.stringify(next));
    setPaletteOpen(false);
    command.run();
  };

  // ---- flow context menu ----------------------------------------------------------------
  const flowMenuItems = (flow: Flow): MenuItem[] => {
    const ws = flow.websocket;
    return [
      { id: "copy-url", label: "Copy URL", run: () => void copyText(flowUrl(flow)) },
      {
        id: "copy-curl",
        label: "Copy as cURL",
        hint: ws ? "WebSocket sessions cannot be exported as cURL" : undefined,
        run: () => void copyText(curlCommand(flow)),
      },
      {
        id: "copy-code",
        label: "Copy Code As…",
        children: codeExportTargets
          .filter((target) => target.id !== "curl")
          .map((target) => ({
            id: `copy-code-${target.id}`,
            label: target.label,
            hint: ws ? "WebSocket sessions cannot be exported" : undefined,
            run: () => {
              const text = codeExport(flow, target.id);
              if (text !== undefined) void copyText(text);
            },
          })),
      },
      {
        id: "repeat",
        label: "Repeat",
        shortcut: "⌘R",
        hint: ws ? "WebSocket sessions cannot be repeated" : undefined,
        run: () =>
          void runBackendAction(async () => {
            await backend.repeat(flow.id);
            trackFeature("repeat", { entry: "context-menu", result: "success" });
            await refetchFlows();
          }),
      },
      { id: "compose", label: "Compose from this", run: () => setComposeDraft(composeRequestFromFlow(flow)) },
      {
        id: "diff",
        label: "Compare (Diff)",
        hint: selectedId && selectedId !== flow.id ? undefined : "Select another request to compare first",
        run: () => setDiff({ a: flow.id, b: selectedId }),
      },
      {
        id: "create-rule",
        label: "Create Rule",
        children: Object.entries(ruleKindLabels).map(([kind, label]) => ({ id: `kind-${kind}`, label, run: () => draftRule(flow, kind) })),
      },
      { id: "export-har", label: "Export HAR…", run: () => openHarDrawer([flow.id]) },
      { id: "delete", label: "Delete", run: () => setPendingDelete({ flow, busy: false, error: "" }) },
    ];
  };

  // ---- column chooser ----------------------------------------------------------------
  const columnMenuItems = (): MenuItem[] => {
    const shown = new Set(visibleColumns(tableView.hidden, gridWidth));
    return [
      ...trafficColumns.map((column) => {
        const hidden = tableView.hidden.includes(column.id);
        const autoHidden = !hidden && !shown.has(column.id);
        return {
          id: `column-${column.id}`,
          label: `${hidden ? "\u3000" : "✓"} ${column.menuLabel}${autoHidden ? "（当前宽度自动隐藏）" : ""}`,
          hint: column.required ? "网址列始终显示" : undefined,
          keepOpen: true,
          run: () => {
            const next = hidden ? tableView.hidden.filter((id) => id !== column.id) : [...tableView.hidden, column.id];
            setTableView({ ...tableView, hidden: normalizeHidden(next) });
          },
        };
      }),
      { id: "reset-columns", label: "重置列", run: () => setTableView(defaultTableView()) },
    ];
  };

  // ---- menu events ------------------------------------------------------------------------
  const menuAction = (id: string): (() => Promise<unknown> | void) | null => {
    switch (id) {
      case "toggle-sidebar":
        return toggleSidebar;
      case "toggle-inspector":
        return () => setInspectorCollapsed(!inspectorCollapsed);
      case "clear-traffic":
        return clearTraffic;
      case "capture-start":
        return status.running ? null : async () => {
          await startCapture();
          await refetchStatus();
        };
      case "capture-stop":
        return status.running ? async () => {
          await stopCapture();
          await refetchStatus();
        } : null;
      case "system-proxy-restore":
        return () => backend.restoreSystemProxy();
      case "open-command-palette":
        return () => setPaletteOpen(true);
      case "open-rules":
        return () => setRulesDrawer({ rule: null });
      case "open-compose":
        return () => setComposeDraft(emptyComposeRequest());
      case "open-diff":
        return () => setDiff((d) => d ?? { a: null, b: null });
      case "open-har":
        return () => openHarDrawer(null);
      default:
        return null;
    }
  };
  useShellEvent("app-menu-select", (payload) => {
    if (typeof payload !== "string") return;
    const action = menuAction(payload);
    if (!action) return;
    Promise.resolve()
      .then(action)
      .catch((error: unknown) => {
        trackError("app-menu-listener", error);
        setProxyError(errorText(error));
      });
  });
  useShellEvent("certificate-menu-select", (payload) => {
    if (typeof payload === "string") setCertificatePanel(payload);
  });

  // ---- global shortcuts ------------------------------------------------------------------
  const onKeyDown = (event: KeyboardEvent) => {
    const key = event.key;
    const command = event.metaKey || event.ctrlKey;
    const editable = isEditableTarget(event.target);
    if (flowMenu) {
      if (key === "Escape") closeFlowMenu(true);
      return;
    }
    if (columnMenu) {
      if (key === "Escape") setColumnMenu(null);
      return;
    }
    if (pendingDelete) {
      if (key === "Escape") setPendingDelete(null);
      return;
    }
    // ⌘R never reloads the page, whatever it does to the flows.
    if (command && key.toLowerCase() === "r") event.preventDefault();
    if (command && key === ",") {
      event.preventDefault();
      openAuxWindow("settings");
      return;
    }
    if (command && (key.toLowerCase() === "k" || (event.shiftKey && key.toLowerCase() === "p"))) {
      event.preventDefault();
      setPaletteOpen((open) => !open);
      return;
    }
    if (paletteOpen) {
      if (key === "Escape") setPaletteOpen(false);
      return;
    }
    if (isNavigationKey(key) && !editable && !command && !event.altKey) {
      const next = navigate(key, rowOrder, selectedId, pageSize);
      if (next !== null) {
        event.preventDefault();
        setSelectedId(next);
      }
    }
    if (key === "Enter" && selectedId && !editable) setInspectorCollapsed(false);
    if (command && key.toLowerCase() === "f") {
      event.preventDefault();
      searchRef.current?.focus();
    }
    if (command && key.toLowerCase() === "r" && selectedId && !editable) {
      const id = selectedId;
      backend
        .repeat(id)
        .then(() => refetchFlows())
        .catch((error: unknown) => setProxyError(errorText(error)));
    }
    if (key === "Escape" && !editable) {
      if (!selectedId) setInspectorCollapsed(true);
      setSelectedId(null);
      setRulesDrawer(null);
      setCertificatePanel(null);
      setComposeDraft(null);
      setDiff(null);
      setHarDrawer(null);
    }
  };
  const keyRef = useRef(onKeyDown);
  useEffect(() => {
    keyRef.current = onKeyDown;
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyRef.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  // ---- render ---------------------------------------------------------------------------------
  const empty =
    visibleRows.length > 0
      ? null
      : filter.kind === "all"
        ? { title: "Listening for requests", text: `Set your device HTTP proxy to ${status.host}:${status.port}, then make a request.` }
        : {
            title: "No matching requests",
            text: query.trim() ? "Clear the filter above or pick another source." : "Pick another source or keep capturing traffic.",
          };
  const received = rows.reduce((sum, f) => sum + (f.responseSize || 0), 0);
  const loadedText = filter.kind === "all" ? `${rows.length} loaded` : `${visibleRows.length} of ${rows.length} loaded`;
  const inspectorStyle = { "--inspector-width": inspectorCollapsed ? "0px" : `${inspectorWidth}px` } as React.CSSProperties;

  return (
    <main className={previewMode ? "main preview" : "main"}>
      <div className="aurora-ambient" aria-hidden="true">
        <div className="aurora-orb aurora-orb-blue" />
        <div className="aurora-orb aurora-orb-violet" />
        <div className="aurora-orb aurora-orb-teal" />
      </div>
      <div className={fullscreen ? "workspace window-fullscreen" : "workspace"}>
        <button
          type="button"
          className={sidebarWidth === 0 ? "sidebar-toggle workspace-sidebar-toggle pane-toggle collapsed" : "sidebar-toggle workspace-sidebar-toggle pane-toggle"}
          title={sidebarWidth === 0 ? t("showFilters") : t("hideFilters")}
          aria-label={sidebarWidth === 0 ? t("showFilters") : t("hideFilters")}
          onClick={toggleSidebar}
          data-localized="true"
        >
          {sidebarWidth === 0 ? <PanelHiddenGlyph /> : <PanelShownGlyph />}
        </button>
        <CaptureStrip
          running={status.running}
          busy={captureBusy}
          onToggleCapture={() => void toggleCapture()}
          noCaching={noCaching}
          passthrough={passthrough}
          onNoCachingToggle={() => {
            trackFeature("no-caching-toggle", { entry: "toolbar", result: "success" });
            commitNoCaching({ ...noCaching, enabled: !noCaching.enabled });
          }}
          onNoCachingScope={(mode, domains) => {
            trackFeature("no-caching-scope", { entry: mode, result: "success" });
            commitNoCaching({ ...noCaching, mode, domains });
          }}
          onPassthroughToggle={() => {
            trackFeature("passthrough-toggle", { entry: "toolbar", result: "success" });
            commitPassthrough({ ...passthrough, enabled: !passthrough.enabled });
          }}
          onPassthroughScope={(domains) => {
            trackFeature("passthrough-scope", { entry: "toolbar", result: "success" });
            commitPassthrough({ ...passthrough, domains });
          }}
        />
        <SourcesSidebar
          flows={rows}
          appsByConnection={apps}
          filter={filter}
          onFilter={(next) => {
            setFilter(next);
            setSelectedId(null);
          }}
          savedCount={savedCount}
          savedQueries={savedQueries}
          onApplySavedQuery={setQuery}
          onDeleteSavedQuery={(name) => {
            const next = removeSavedQuery(savedQueries, name);
            setSavedQueries(next);
            storeSavedQueries(next);
          }}
          currentQuery={query}
          width={sidebarWidth}
          onResizeStart={onSidebarResizeStart}
        />
        <section className="traffic">
          <div className="traffic-head" data-drag-region="">
            <div className="brand">
              <img src={brandMarkSrc} alt="BrelVo" />
              <span>brelvo</span>
            </div>
            <div className="traffic-heading" />
            {inspectorCollapsed ? (
              <button
                type="button"
                className="inspector-toggle icon pane-toggle"
                title="Show inspector"
                aria-label="Show inspector"
                onClick={() => setInspectorCollapsed(false)}
              >
                <PanelHiddenGlyph mirrored />
              </button>
            ) : null}
          </div>
          <SearchToolbar
            query={query}
            onQuery={setQuery}
            filterActive={filter.kind !== "all"}
            onClearQuery={() => {
              setQuery("");
              setFilter({ kind: "all" });
            }}
            rows={rows}
            invalid={queryErrors.length > 0}
            savedQueries={savedQueries}
            onSaveQuery={(name, text) => {
              if (!name.trim() || !text.trim()) return;
              trackFeature("saved-query-save", { entry: name.trim(), result: "success" });
              const next = upsertSavedQuery(savedQueries, name, text);
              setSavedQueries(next);
              storeSavedQueries(next);
            }}
            onClearTraffic={() =>
              void runBackendAction(async () => {
                await backend.clear();
                await refetchFlows();
              })
            }
            inputRef={searchRef}
          />
          <QueryErrors errors={queryErrors} />
          <ErrorBanner text={proxyError} onDismiss={() => setProxyError("")} />
          <TrafficGrid
            rows={visibleRows}
            tableView={tableView}
            onTableView={setTableView}
            selectedId={selectedId}
            onSelect={(id) => {
              setSelectedId(id);
              setInspectorCollapsed(false);
            }}
            gridWidth={gridWidth}
            windowFocused={windowFocused}
            onRowOrder={setRowOrder}
            onFlowMenu={openFlowMenu}
            onColumnMenu={(x, y) => setColumnMenu({ x, y })}
            empty={empty}
            boxRef={gridBoxRef}
          />
          <footer>
            <span data-localized="true">
              <i className={status.running ? "status-dot green" : "status-dot"} />
              {status.running ? t("listenerActive") : t("listenerStopped")}
            </span>
            <span>{loadedText}</span>
            <span>{`${sizeText(received)} received`}</span>
          </footer>
        </section>
        <div className={inspectorCollapsed ? "inspector-column collapsed" : "inspector-column"} style={inspectorStyle}>
          <div className="inspector-resizer" role="separator" aria-label="Resize inspector" aria-orientation="vertical" onPointerDown={onInspectorResizeStart} />
          {openFlow ? (
            <InspectorPlaceholder flow={openFlow} onCollapse={() => setInspectorCollapsed(true)} />
          ) : (
            <aside className="detail detail-empty">
              <div className="detail-head" data-drag-region="">
                <b data-localized="true">{t("inspector")}</b>
                <button
                  type="button"
                  className="icon pane-toggle"
                  title={t("collapseInspector")}
                  onClick={() => setInspectorCollapsed(true)}
                  data-localized="true"
                >
                  <PanelShownGlyph mirrored />
                </button>
              </div>
              <div className="inspector-empty">
                <Braces size={26} aria-hidden="true" />
                <b>Select a request</b>
                <p>Inspect headers, bodies, timing, and response details here.</p>
                <small>↑↓ Navigate · ⏎ Open · esc Close</small>
              </div>
            </aside>
          )}
        </div>
      </div>
      {rulesDrawer ? <PlaceholderDrawer key={rulesDrawer.rule?.id ?? "new"} name="Rules" onClose={() => setRulesDrawer(null)} /> : null}
      {composeDraft ? <PlaceholderDrawer name="Compose" onClose={() => setComposeDraft(null)} /> : null}
      {diff ? <PlaceholderDrawer name="Diff" onClose={() => setDiff(null)} /> : null}
      {harDrawer ? <PlaceholderDrawer name="HAR" onClose={() => setHarDrawer(null)} /> : null}
      {pendingDelete ? (
        <DeleteSessionDialog
          flow={pendingDelete.flow}
          busy={pendingDelete.busy}
          error={pendingDelete.error}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
      {certificatePanel ? <PlaceholderDrawer name="Certificates" onClose={() => setCertificatePanel(null)} /> : null}
      {paletteOpen ? (
        <CommandPalette actions={paletteCommands} recent={recentActions} onRun={runPaletteCommand} onClose={() => setPaletteOpen(false)} />
      ) : null}
      {flowMenu ? <ContextMenu x={flowMenu.x} y={flowMenu.y} items={flowMenuItems(flowMenu.flow)} onClose={closeFlowMenu} /> : null}
      {columnMenu ? (
        <ContextMenu
          x={columnMenu.x}
          y={columnMenu.y}
          items={columnMenuItems()}
          onClose={() => setColumnMenu(null)}
          ariaLabel="选择列"
          className="column-menu"
        />
      ) : null}
    </main>
  );
}
