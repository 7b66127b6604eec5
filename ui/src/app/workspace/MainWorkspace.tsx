// The main window's workspace: owns the state the traffic views share, polls
// the backend, lays out sidebar, traffic list and inspector, and answers the
// capture button, menu events, palette and shortcuts.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useQuery, useQueryClient, keepPreviousData } from "@tanstack/react-query";
import { Braces } from "lucide-react";
import "./workspace.css";
import { CaptureStrip } from "../../features/capture";
import { CommandPalette, type PaletteCommand } from "../../features/palette";
import { ContextMenu } from "../../features/traffic";
import { SourcesSidebar } from "../../features/sources";
import { ErrorBanner, QueryErrors, SearchToolbar } from "../../features/search";
import { TrafficGrid } from "../../features/traffic";
import { DeleteSessionDialog, InspectorPlaceholder, PlaceholderDrawer } from "./Placeholders";
import { errorText, startCapture as runStartCapture } from "../../features/capture";
import { navigate } from "../../features/traffic";
import { decideShortcut } from "./shortcuts";
import { parseRecentActions, pushRecent, RECENT_ACTIONS_KEY, toggleTerm } from "../../features/palette";
import { readQueryErrors, sameQueryErrors, type QueryError } from "../../features/search";
import { useShellEvent } from "./shellEvents";
import { runSequence } from "../../features/capture";
import { CONFIGURE_KEY, FAVORITES_KEY, readStored, writeStored } from "../../lib/storage";
import { usePaneWidths } from "./usePaneWidths";
import { useLiveStreams } from "./useLiveStreams";
import { useWindowState } from "./useWindowState";
import { useOrderedSetting } from "../../features/capture";
import {
  columnMenuItems,
  flowMenuItems,
  menuEventAction,
  paletteCommands,
  type WorkspaceActions,
} from "./workspaceMenus";
import {
  appNameOf,
  backend,
  brandMarkSrc,
  contentCategory,
  copyText,
  flowFromLive,
  isEditableTarget,
  loadSavedQueries,
  loadTableView,
  openAuxWindow,
  PanelHiddenGlyph,
  PanelShownGlyph,
  previewMode,
  removeSavedQuery,
  ruleFromFlow,
  saveTableView,
  sizeText,
  storeSavedQueries,
  trackError,
  trackFeature,
  upsertSavedQuery,
  useI18n,
  watchPreferences,
  type ClientApp,
  type ComposeRequest,
  type Flow,
  type NoCachingConfig,
  type PassthroughConfig,
  type ProxyStatus,
  type RuleKindId,
  type SavedQuery,
  type SidebarFilter,
  type TableView,
} from "./deps";

const initialStatus: ProxyStatus = { running: false, host: "0.0.0.0", port: 9090, captured: 0 };
const noFlows: Flow[] = [];
const noErrors: QueryError[] = [];

function loadFavorites(): Set<string> {
  const text = readStored(FAVORITES_KEY);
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
  const { ids, error } = parseRecentActions(readStored(RECENT_ACTIONS_KEY));
  if (error) trackError("recent-actions-load", new Error("Invalid recent actions"));
  return ids;
}

function matchesFilter(
  flow: Flow,
  filter: SidebarFilter,
  favorites: Set<string>,
  apps: Record<string, ClientApp>,
): boolean {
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

// The text to show for a failed action, or null for the failure of a
// capture run that a later run has overtaken.
function captureFailureText(error: unknown): string | null {
  const e = error as { latest?: boolean; cause?: unknown } | null;
  if (e && typeof e === "object" && e.latest === false) return null;
  return errorText(e && typeof e === "object" && "cause" in e ? e.cause : error);
}

const sendNoCaching = (cfg: NoCachingConfig) => backend.setNoCachingConfig(cfg);
const sendPassthrough = (cfg: PassthroughConfig) => backend.setPassthrough(cfg.enabled, cfg.domains);
// A refused switch flips back; nothing goes to the error banner.
const noCachingFailed = (error: unknown) => trackError("no-caching-commit", error);
const passthroughFailed = (error: unknown) => trackError("passthrough-commit", error);

type FlowMenu = { flow: Flow; x: number; y: number };
type PendingDelete = { flow: Flow; busy: boolean; error: string };
type Diff = { a: string | null; b: string | null };

export function MainWorkspace() {
  const { t, localized } = useI18n();
  const queryClient = useQueryClient();

  // ---- state ----------------------------------------------------------------
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SidebarFilter>({ kind: "all" });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const liveStreams = useLiveStreams();
  const panes = usePaneWidths();
  const { sidebarWidth, inspectorWidth, inspectorCollapsed, setInspectorCollapsed, toggleSidebar } = panes;
  const [configureSystemProxy, setConfigureSystemProxy] = useState(() => readStored(CONFIGURE_KEY) === "true");
  // Whether the system proxy was asked (or is assumed) to point at the listener in this capture run.
  const systemProxyEngaged = useRef(false);
  // Capture starts and stops from every route, numbered so that a late
  // outcome of an earlier one never overrides a later one.
  const [captureRuns] = useState(runSequence);
  const [captureBusy, setCaptureBusy] = useState(false);
  const [proxyError, setProxyError] = useState("");
  const [favorites] = useState(loadFavorites);
  const [savedQueries, setSavedQueries] = useState<SavedQuery[]>(loadSavedQueries);
  const [recentActions, setRecentActions] = useState<string[]>(loadRecent);
  const [tableView, setTableViewState] = useState<TableView>(loadTableView);
  const [noCaching, commitNoCaching, receiveNoCaching] = useOrderedSetting<NoCachingConfig>({
    enabled: false,
    mode: "all",
    domains: [],
  });
  const [passthrough, commitPassthrough, receivePassthrough] = useOrderedSetting<PassthroughConfig>({
    enabled: false,
    domains: [],
  });
  const { windowFocused, fullscreen } = useWindowState();
  const [gridWidth, setGridWidth] = useState(() => (typeof window === "undefined" ? 1280 : window.innerWidth));
  const [pageSize, setPageSize] = useState(20);
  // The grid's row order, read only by the navigation keys: kept out of
  // state, since every poll reports it and nothing renders it.
  const rowOrder = useRef<string[]>([]);
  const setRowOrder = useCallback((ids: string[]) => {
    rowOrder.current = ids;
  }, []);

  // Overlays: independent, several may be open at once.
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
  const flowCellRef = useRef<HTMLElement | null>(null);

  // ---- polling ----------------------------------------------------------------
  const statusQuery = useQuery({ queryKey: ["status"], queryFn: () => backend.status(), refetchInterval: 500 });
  const status = statusQuery.data ?? initialStatus;
  const flowsQuery = useQuery({
    queryKey: ["flows", query],
    queryFn: () => backend.flowSummaries(query),
    refetchInterval: 500,
    // The bridge already keeps every unchanged flow's object, and the grid
    // needs the very list it made to apply a poll's changes.
    structuralSharing: false,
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
  const openFlow: Flow | null | undefined = selectedId
    ? detailQuery.data === undefined
      ? selectedRow
      : detailQuery.data
    : null;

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

  // ---- settings read once, and kept in step with the other windows -------------------------------
  const startedRef = useRef(false);
  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    backend
      .noCachingConfig()
      .then(receiveNoCaching)
      .catch(() => {});
    backend
      .passthrough()
      .then(receivePassthrough)
      .catch(() => {});
    backend
      .autoSystemProxy()
      .then((answer) => {
        const value = answer ?? readStored(CONFIGURE_KEY) === "true";
        if (answer === null) backend.setAutoSystemProxy(value).catch((e: unknown) => setProxyError(errorText(e)));
        writeStored(CONFIGURE_KEY, value ? "true" : "false");
        systemProxyEngaged.current = value;
        setConfigureSystemProxy(value);
      })
      .catch((e: unknown) => setProxyError(errorText(e)));
  }, [receiveNoCaching, receivePassthrough]);

  useEffect(() => {
    // Applies the preferences record now and whenever a window or the
    // system colour scheme changes it.
    const stopWatching = watchPreferences(() => {});
    const onStorage = (event: StorageEvent) => {
      if (event.key === CONFIGURE_KEY) {
        const on = event.newValue === "true";
        systemProxyEngaged.current = on;
        setConfigureSystemProxy(on);
      }
    };
    window.addEventListener("storage", onStorage);
    return () => {
      stopWatching();
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  // Keeps the system proxy pointed at a listener that runs (started elsewhere,
  // or running when the page opened).
  useEffect(() => {
    if (!configureSystemProxy || !status.running || systemProxyEngaged.current) return;
    systemProxyEngaged.current = true;
    const run = captureRuns.next();
    backend.enableSystemProxy().catch((e: unknown) => {
      if (!captureRuns.isLatest(run)) return;
      systemProxyEngaged.current = false;
      setProxyError(errorText(e));
    });
  }, [configureSystemProxy, status.running, captureRuns]);

  // ---- operations ---------------------------------------------------------------------
  const runBackendAction = useCallback(async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (error) {
      const text = captureFailureText(error);
      trackError("backend-action", error);
      if (text !== null) setProxyError(text);
    }
  }, []);

  const statusRef = useRef(status);
  const configureRef = useRef(configureSystemProxy);
  useLayoutEffect(() => {
    statusRef.current = status;
    configureRef.current = configureSystemProxy;
  });

  // Each capture route runs through here: the outcome only counts while no
  // later start or stop has begun.
  const captureAction = useCallback(
    async (wantRunning: boolean) => {
      const run = captureRuns.next();
      const engaged = {
        get current() {
          return systemProxyEngaged.current;
        },
        set current(value: boolean) {
          if (captureRuns.isLatest(run)) systemProxyEngaged.current = value;
        },
      };
      try {
        if (wantRunning) {
          await runStartCapture({
            start: (port) => backend.start(port),
            stop: () => backend.stop(),
            enableSystemProxy: () => backend.enableSystemProxy(),
            port: statusRef.current.port,
            configureSystemProxy: configureRef.current,
            engaged,
            trackFeature: (name, props) => trackFeature(name as "system-proxy-enable", props),
            trackError: (source, error) => trackError(source as "system-proxy-enable", error),
          });
        } else {
          await backend.stop();
          engaged.current = false;
        }
        return { latest: captureRuns.isLatest(run) };
      } catch (error) {
        throw Object.assign(new Error(errorText(error)), { cause: error, latest: captureRuns.isLatest(run) });
      }
    },
    [captureRuns],
  );

  const startCapture = useCallback(() => captureAction(true), [captureAction]);
  const stopCapture = useCallback(() => captureAction(false), [captureAction]);

  const toggleCapture = useCallback(async () => {
    setCaptureBusy(true);
    setProxyError("");
    const running = statusRef.current.running;
    const feature = running ? "capture-stop" : "capture-start";
    try {
      await captureAction(!running);
      trackFeature(feature, { entry: "toolbar", result: "success" });
      await refetchStatus();
    } catch (error) {
      trackFeature(feature, { entry: "toolbar", result: "error" });
      const text = captureFailureText(error);
      if (text !== null) setProxyError(text);
    } finally {
      setCaptureBusy(false);
    }
  }, [captureAction, refetchStatus]);

  const openHarDrawer = useCallback((ids: string[] | null) => {
    trackFeature("har-open", { entry: ids ? "selected-session" : "command-palette", result: "success" });
    setHarDrawer({ ids });
  }, []);

  const draftRule = useCallback(
    (flow: Flow, kind: RuleKindId) => setRulesDrawer({ rule: ruleFromFlow(flow, kind) }),
    [],
  );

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

  const openFlowMenu = useCallback((flow: Flow, x: number, y: number, cell: HTMLElement | null) => {
    flowCellRef.current = cell;
    setFlowMenu({ flow, x, y });
  }, []);
  const closeFlowMenu = useCallback((refocus: boolean) => {
    setFlowMenu(null);
    if (refocus) flowCellRef.current?.focus();
  }, []);

  const setTableView = useCallback((view: TableView) => {
    setTableViewState(view);
    saveTableView(view);
  }, []);

  // ---- palette, context menu and column chooser -------------------------------------------
  const selected = selectedId ? (rows.find((f) => f.id === selectedId) ?? null) : null;
  const actions: WorkspaceActions = {
    running: status.running,
    selected,
    selectedId,
    rowCount: rows.length,
    sidebarHidden: sidebarWidth === 0,
    inspectorCollapsed,
    query,
    runBackendAction: (action) => void runBackendAction(action),
    startCapture,
    stopCapture,
    restoreSystemProxy: () => backend.restoreSystemProxy(),
    clearTraffic: () => backend.clear(),
    repeat: (id) => backend.repeat(id),
    refetchStatus,
    refetchFlows,
    trackFeature: (name, props) => trackFeature(name as "repeat", props),
    openSettings: () => openAuxWindow("settings"),
    openPalette: () => setPaletteOpen(true),
    openRules: () => setRulesDrawer({ rule: null }),
    openCompose: setComposeDraft,
    openHar: openHarDrawer,
    openDiff: (a, b) => setDiff({ a, b }),
    openCertificates: setCertificatePanel,
    toggleSidebar,
    setInspectorCollapsed,
    focusSearch: () => setTimeout(() => searchRef.current?.focus(), 0),
    setQuery,
    clearSelection: () => setSelectedId(null),
    copy: (text) => void copyText(text),
    draftRule,
    askDelete: (flow) => setPendingDelete({ flow, busy: false, error: "" }),
  };

  const runPaletteCommand = (command: PaletteCommand) => {
    const next = pushRecent(recentActions, command.id);
    setRecentActions(next);
    writeStored(RECENT_ACTIONS_KEY, JSON.stringify(next));
    setPaletteOpen(false);
    command.run();
  };

  // ---- menu events ------------------------------------------------------------------------
  useShellEvent("app-menu-select", (payload) => {
    if (typeof payload !== "string") return;
    const action = menuEventAction(payload, actions);
    if (!action) return;
    Promise.resolve()
      .then(action)
      .catch((error: unknown) => {
        const text = captureFailureText(error);
        trackError("app-menu-listener", error);
        if (text !== null) setProxyError(text);
      });
  });
  useShellEvent("certificate-menu-select", (payload) => {
    if (typeof payload === "string") setCertificatePanel(payload);
  });

  // ---- global shortcuts ------------------------------------------------------------------
  const onKeyDown = (event: KeyboardEvent) => {
    const { preventDefault, steps } = decideShortcut(
      {
        key: event.key,
        meta: event.metaKey,
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        alt: event.altKey,
        editable: isEditableTarget(event.target),
      },
      {
        flowMenuOpen: flowMenu !== null,
        columnMenuOpen: columnMenu !== null,
        deletePending: pendingDelete !== null,
        paletteOpen,
        selected: selectedId !== null,
      },
    );
    let suppress = preventDefault;
    for (const step of steps) {
      switch (step) {
        case "close-flow-menu":
          closeFlowMenu(true);
          break;
        case "close-column-menu":
          setColumnMenu(null);
          break;
        case "cancel-delete":
          setPendingDelete(null);
          break;
        case "open-settings":
          openAuxWindow("settings");
          break;
        case "toggle-palette":
          setPaletteOpen((open) => !open);
          break;
        case "close-palette":
          setPaletteOpen(false);
          break;
        case "navigate": {
          const next = navigate(event.key, rowOrder.current, selectedId, pageSize);
          // With nothing listed the key keeps its own meaning.
          if (next !== null) setSelectedId(next);
          else suppress = false;
          break;
        }
        case "show-inspector":
          setInspectorCollapsed(false);
          break;
        case "focus-search":
          searchRef.current?.focus();
          break;
        case "repeat": {
          const id = selectedId;
          if (id)
            backend
              .repeat(id)
              .then(() => refetchFlows())
              .catch((error: unknown) => setProxyError(errorText(error)));
          break;
        }
        case "escape":
          if (!selectedId) setInspectorCollapsed(true);
          setSelectedId(null);
          setRulesDrawer(null);
          setCertificatePanel(null);
          setComposeDraft(null);
          setDiff(null);
          setHarDrawer(null);
          break;
      }
    }
    if (suppress) event.preventDefault();
  };

  // Updated during the commit, so a key pressed right after a click already
  // sees the state that click set.
  const keyRef = useRef(onKeyDown);
  useLayoutEffect(() => {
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
        ? {
            title: "Listening for requests",
            text: `Set your device HTTP proxy to ${status.host}:${status.port}, then make a request.`,
          }
        : {
            title: "No matching requests",
            text: query.trim()
              ? "Clear the filter above or pick another source."
              : "Pick another source or keep capturing traffic.",
          };
  const received = rows.reduce((sum, f) => sum + (f.responseSize || 0), 0);
  const loadedText = filter.kind === "all" ? `${rows.length} loaded` : `${visibleRows.length} of ${rows.length} loaded`;
  const inspectorStyle = {
    "--inspector-width": inspectorCollapsed ? "0px" : `${inspectorWidth}px`,
  } as React.CSSProperties;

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
          className={
            sidebarWidth === 0
              ? "sidebar-toggle workspace-sidebar-toggle pane-toggle collapsed"
              : "sidebar-toggle workspace-sidebar-toggle pane-toggle"
          }
          title={sidebarWidth === 0 ? t("showFilters") : t("hideFilters")}
          aria-label={sidebarWidth === 0 ? t("showFilters") : t("hideFilters")}
          onClick={toggleSidebar}
          data-localized={localized}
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
            commitNoCaching({ ...noCaching, enabled: !noCaching.enabled }, sendNoCaching, noCachingFailed);
          }}
          onNoCachingScope={(mode, domains) => {
            trackFeature("no-caching-scope", { entry: mode, result: "success" });
            commitNoCaching({ ...noCaching, mode, domains }, sendNoCaching, noCachingFailed);
          }}
          onPassthroughToggle={() => {
            trackFeature("passthrough-toggle", { entry: "toolbar", result: "success" });
            commitPassthrough({ ...passthrough, enabled: !passthrough.enabled }, sendPassthrough, passthroughFailed);
          }}
          onPassthroughScope={(domains) => {
            trackFeature("passthrough-scope", { entry: "toolbar", result: "success" });
            commitPassthrough({ ...passthrough, domains }, sendPassthrough, passthroughFailed);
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
          onResizeStart={panes.onSidebarResizeStart}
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
            <span data-localized={localized}>
              <i className={status.running ? "dot green" : "dot"} />
              {status.running ? t("listenerActive") : t("listenerStopped")}
            </span>
            <span>{loadedText}</span>
            <span>
              {sizeText(received)}
              {" received"}
            </span>
          </footer>
        </section>
        <div className={inspectorCollapsed ? "inspector-column collapsed" : "inspector-column"} style={inspectorStyle}>
          <div
            className="inspector-resizer"
            role="separator"
            aria-label="Resize inspector"
            aria-orientation="vertical"
            onPointerDown={panes.onInspectorResizeStart}
          />
          {openFlow ? (
            <InspectorPlaceholder flow={openFlow} onCollapse={() => setInspectorCollapsed(true)} />
          ) : (
            <aside className="detail detail-empty">
              <div className="detail-head" data-drag-region="">
                <b data-localized={localized}>{t("inspector")}</b>
                <button
                  type="button"
                  className="icon pane-toggle"
                  title={t("collapseInspector")}
                  onClick={() => setInspectorCollapsed(true)}
                  data-localized={localized}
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
      {rulesDrawer ? (
        <PlaceholderDrawer key={rulesDrawer.rule?.id ?? "new"} name="Rules" onClose={() => setRulesDrawer(null)} />
      ) : null}
      {composeDraft ? (
        <PlaceholderDrawer name="Compose" closeLabel="Close compose" onClose={() => setComposeDraft(null)} />
      ) : null}
      {diff ? <PlaceholderDrawer name="Diff" closeLabel="Close diff" onClose={() => setDiff(null)} /> : null}
      {harDrawer ? <PlaceholderDrawer name="HAR" closeLabel="Close HAR" onClose={() => setHarDrawer(null)} /> : null}
      {pendingDelete ? (
        <DeleteSessionDialog
          flow={pendingDelete.flow}
          busy={pendingDelete.busy}
          error={pendingDelete.error}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
      {certificatePanel ? (
        <PlaceholderDrawer name="Certificates" onClose={() => setCertificatePanel(null)}>
          <p className="placeholder-note">{certificatePanel}</p>
        </PlaceholderDrawer>
      ) : null}
      {paletteOpen ? (
        <CommandPalette
          actions={paletteCommands(actions, toggleTerm)}
          recent={recentActions}
          onRun={runPaletteCommand}
          onClose={() => setPaletteOpen(false)}
        />
      ) : null}
      {flowMenu ? (
        <ContextMenu
          x={flowMenu.x}
          y={flowMenu.y}
          items={flowMenuItems(flowMenu.flow, actions)}
          onClose={closeFlowMenu}
        />
      ) : null}
      {columnMenu ? (
        <ContextMenu
          x={columnMenu.x}
          y={columnMenu.y}
          items={columnMenuItems(tableView, gridWidth, setTableView)}
          onClose={() => setColumnMenu(null)}
          ariaLabel="选择列"
          className="column-menu"
        />
      ) : null}
    </main>
  );
}
