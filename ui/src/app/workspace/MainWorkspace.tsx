// The main window's workspace: lays out sidebar, traffic list and inspector
// and wires the features to the state the traffic views share. Capture,
// reads and writes, overlays and shortcuts live in their own hooks.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { Braces } from "lucide-react";
import "./workspace.css";
import {
  CaptureStrip,
  captureFailureText,
  errorText,
  useCapture,
  useNoCaching,
  usePassthrough,
} from "../../features/capture";
import { CommandPalette, type PaletteCommand } from "../../features/palette";
import {
  allFlowsQueries,
  ContextMenu,
  listedRows,
  navigate,
  TrafficGrid,
  useClearTraffic,
  useClientApps,
  useDeleteFlow,
  useFlowDetail,
  useFlows,
  useRepeatFlow,
} from "../../features/traffic";
import { loadFavorites, matchesSourceFilter, SourcesSidebar } from "../../features/sources";
import { RulesDrawer } from "../../features/rules";
import { HarDrawer } from "../../features/har";
import { ComposeDrawer } from "../../features/compose";
import { DeleteSessionDialog, DiffDrawer } from "../../features/diff";
import { BreakpointPanel } from "../../features/breakpoints";
import { ErrorBanner, QueryErrors, SearchToolbar, useQueryErrors } from "../../features/search";
import { CertificatePanel, certificatePanel } from "../../features/certificates";
import { UpdateBanner } from "../../features/updater";
import { FlowInspector, InspectorBoundary, QuickView, useSaveFlowMeta } from "../../features/inspector";
import { parseRecentActions, pushRecent, RECENT_ACTIONS_KEY, toggleTerm } from "../../features/palette";
import { useShellEvent } from "./shellEvents";
import { readStored, writeStored } from "../../lib/storage";
import { usePaneWidths } from "./usePaneWidths";
import { useLiveStreams } from "./useLiveStreams";
import { useWindowState } from "./useWindowState";
import { useShortcuts } from "./useShortcuts";
import { closedOverlays, closeOverlay, openOverlay, overlaysReducer } from "./overlays";
import {
  columnMenuItems,
  flowMenuItems,
  menuEventAction,
  paletteCommands,
  type WorkspaceActions,
} from "./workspaceMenus";
import { useQueryClient } from "@tanstack/react-query";
import {
  backend,
  brandMarkSrc,
  composeRequestFromFlow,
  copyText,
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
  windowButtonsInPage,
  type ClientApp,
  type Flow,
  type RuleKindId,
  type SavedQuery,
  type SidebarFilter,
  type TableView,
} from "./deps";

const noFlows: Flow[] = [];
// Below this width the traffic head cannot hold the brand and the whole
// capture strip side by side; both then keep only their marks.
const NARROW_TRAFFIC = 660;

function loadRecent(): string[] {
  const { ids, error } = parseRecentActions(readStored(RECENT_ACTIONS_KEY));
  if (error) trackError("recent-actions-load", new Error("Invalid recent actions"));
  return ids;
}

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
  const [proxyError, setProxyError] = useState("");
  const [favorites] = useState(loadFavorites);
  const [savedQueries, setSavedQueries] = useState<SavedQuery[]>(loadSavedQueries);
  const [recentActions, setRecentActions] = useState<string[]>(loadRecent);
  const [tableView, setTableViewState] = useState<TableView>(loadTableView);
  const { windowFocused, fullscreen } = useWindowState();
  const [gridWidth, setGridWidth] = useState(() => (typeof window === "undefined" ? 1280 : window.innerWidth));
  const [pageSize, setPageSize] = useState(20);
  // The grid's row order, read only by the navigation keys: kept out of
  // state, since every poll reports it and nothing renders it.
  const rowOrder = useRef<string[]>([]);
  const setRowOrder = useCallback((ids: string[]) => {
    rowOrder.current = ids;
  }, []);
  const [overlays, dispatchOverlay] = useReducer(overlaysReducer, closedOverlays);

  const searchRef = useRef<HTMLInputElement>(null);
  const gridBoxRef = useRef<HTMLDivElement>(null);
  const flowCellRef = useRef<HTMLElement | null>(null);

  // ---- capture and the proxy switches ------------------------------------------------
  const capture = useCapture(setProxyError);
  const { status, startCapture, stopCapture, refetchStatus } = capture;
  // A failed read of a switch at start leaves it off and is shown like any failed action.
  const reportReadFailure = useCallback((error: unknown) => {
    trackError("backend-action", error);
    setProxyError(errorText(error));
  }, []);
  const [noCaching, commitNoCaching] = useNoCaching(reportReadFailure);
  const [passthrough, commitPassthrough] = usePassthrough(reportReadFailure);

  // ---- reads ----------------------------------------------------------------
  const flowsQuery = useFlows(query);
  const fetched = flowsQuery.data?.flows ?? noFlows;
  const queryErrors = useQueryErrors(flowsQuery.data?.errors);

  const connectionIds = useMemo(
    () => [...new Set(fetched.flatMap((f) => (f.connectionId ? [f.connectionId] : [])))],
    [fetched],
  );
  const apps: Record<string, ClientApp> = useClientApps(connectionIds);

  const detailQuery = useFlowDetail(selectedId);

  const refetchFlows = useCallback(() => queryClient.invalidateQueries(allFlowsQueries), [queryClient]);

  // ---- writes ----------------------------------------------------------------
  const deleteFlow = useDeleteFlow();
  const clearTraffic = useClearTraffic();
  const repeatFlow = useRepeatFlow();
  const saveFlowMeta = useSaveFlowMeta();

  // ---- derived rows -------------------------------------------------------------
  const rows = useMemo(() => listedRows(query, fetched, liveStreams), [query, fetched, liveStreams]);
  const visibleRows = useMemo(
    () => (filter.kind === "all" ? rows : rows.filter((f) => matchesSourceFilter(f, filter, favorites, apps))),
    [rows, filter, favorites, apps],
  );
  const savedCount = useMemo(() => rows.filter((f) => favorites.has(f.id)).length, [rows, favorites]);
  const selectedRow = selectedId ? rows.find((f) => f.id === selectedId) : undefined;
  // A live stream is listed before it is stored: until then the detail is
  // null and its row stands in.
  const openFlow: Flow | null | undefined = selectedId ? (detailQuery.data ?? selectedRow) : null;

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

  // Applies the preferences record now and whenever a window or the system
  // colour scheme changes it.
  useEffect(() => watchPreferences(() => {}), []);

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

  const openHarDrawer = useCallback((ids: string[] | null) => {
    trackFeature("har-open", { entry: ids ? "selected-session" : "command-palette", result: "success" });
    dispatchOverlay(openOverlay("har", { ids }));
  }, []);

  // A row is a summary without bodies; exports, Compose and rule drafts read
  // the stored record (the one the inspector polls). A row the backend does
  // not hold yet (a stream still in progress) is used as it is.
  const fullFlow = useCallback(
    async (flow: Flow) =>
      (await queryClient.fetchQuery({ queryKey: ["flow", flow.id], queryFn: () => backend.flowDetail(flow.id) })) ??
      flow,
    [queryClient],
  );

  const draftRule = useCallback(
    (flow: Flow, kind: RuleKindId) => dispatchOverlay(openOverlay("rules", { rule: ruleFromFlow(flow, kind) })),
    [],
  );

  const askDelete = useCallback(
    (flow: Flow) => {
      deleteFlow.reset();
      dispatchOverlay(openOverlay("pendingDelete", flow));
    },
    [deleteFlow],
  );
  const confirmDelete = () => {
    const flow = overlays.pendingDelete;
    if (!flow || deleteFlow.isPending) return;
    deleteFlow.mutate(flow.id, {
      onSuccess: () => {
        trackFeature("flow-delete", { entry: "context-menu", result: "success" });
        setSelectedId((current) => (current === flow.id ? null : current));
        dispatchOverlay(closeOverlay("pendingDelete"));
      },
      onError: () => trackFeature("flow-delete", { entry: "context-menu", result: "error" }),
    });
  };

  const openFlowMenu = useCallback((flow: Flow, x: number, y: number, cell: HTMLElement | null) => {
    flowCellRef.current = cell;
    dispatchOverlay(openOverlay("flowMenu", { flow, x, y }));
  }, []);
  const closeFlowMenu = useCallback((refocus: boolean) => {
    dispatchOverlay(closeOverlay("flowMenu"));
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
    clearTraffic: () => clearTraffic.mutateAsync(),
    repeat: (id) => repeatFlow.mutateAsync(id),
    refetchStatus,
    refetchFlows,
    trackFeature: (name, props) => trackFeature(name as "repeat", props),
    openSettings: () => openAuxWindow("settings"),
    openPalette: () => dispatchOverlay(openOverlay("palette", true)),
    openRules: () => dispatchOverlay(openOverlay("rules", { rule: null })),
    openCompose: (draft) => dispatchOverlay(openOverlay("compose", draft)),
    openHar: openHarDrawer,
    openDiff: (a, b) => dispatchOverlay(openOverlay("diff", { a, b })),
    openCertificates: (panel) => dispatchOverlay(openOverlay("certificates", panel)),
    toggleSidebar,
    setInspectorCollapsed,
    focusSearch: () => setTimeout(() => searchRef.current?.focus(), 0),
    setQuery,
    clearSelection: () => setSelectedId(null),
    copy: (text) => void copyText(text),
    fullFlow,
    draftRule,
    askDelete,
  };

  const runPaletteCommand = (command: PaletteCommand) => {
    const next = pushRecent(recentActions, command.id);
    setRecentActions(next);
    writeStored(RECENT_ACTIONS_KEY, JSON.stringify(next));
    dispatchOverlay(closeOverlay("palette"));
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
    if (typeof payload === "string") dispatchOverlay(openOverlay("certificates", payload));
  });

  // ---- global shortcuts ------------------------------------------------------------------
  useShortcuts(
    {
      flowMenuOpen: overlays.flowMenu !== null,
      columnMenuOpen: overlays.columnMenu !== null,
      deletePending: overlays.pendingDelete !== null,
      paletteOpen: overlays.palette,
      selected: selectedId !== null,
    },
    (step, key) => {
      switch (step) {
        case "close-flow-menu":
          closeFlowMenu(true);
          break;
        case "close-column-menu":
          dispatchOverlay(closeOverlay("columnMenu"));
          break;
        case "cancel-delete":
          dispatchOverlay(closeOverlay("pendingDelete"));
          break;
        case "open-settings":
          openAuxWindow("settings");
          break;
        case "toggle-palette":
          dispatchOverlay({ type: "toggle-palette" });
          break;
        case "close-palette":
          dispatchOverlay(closeOverlay("palette"));
          break;
        case "navigate": {
          const next = navigate(key, rowOrder.current, selectedId, pageSize);
          // With nothing listed the key keeps its own meaning.
          if (next === null) return false;
          setSelectedId(next);
          break;
        }
        case "show-inspector":
          setInspectorCollapsed(false);
          break;
        case "focus-search":
          searchRef.current?.focus();
          break;
        case "repeat":
          if (selectedId) repeatFlow.mutate(selectedId, { onError: (error) => setProxyError(errorText(error)) });
          break;
        case "escape":
          if (!selectedId) setInspectorCollapsed(true);
          setSelectedId(null);
          dispatchOverlay({ type: "escape" });
          break;
      }
    },
  );

  const close = (overlay: Parameters<typeof closeOverlay>[0]) => dispatchOverlay(closeOverlay(overlay));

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
  // The room the panes take beside the traffic section, so the capture
  // strip centres on the section's head rather than on the window.
  const workspaceStyle = {
    "--sidebar-room": `${sidebarWidth}px`,
    "--inspector-room": inspectorCollapsed ? "0px" : `${inspectorWidth}px`,
  } as React.CSSProperties;
  const workspaceClass = [
    "workspace",
    fullscreen ? "window-fullscreen" : "",
    windowButtonsInPage() ? "" : "no-window-buttons",
    gridWidth < NARROW_TRAFFIC ? "traffic-narrow" : "",
  ].filter(Boolean);

  const certPanel = certificatePanel(overlays.certificates);
  return (
    <main className={previewMode ? "main preview" : "main"}>
      <div className="aurora-ambient" aria-hidden="true">
        <div className="aurora-orb aurora-orb-blue" />
        <div className="aurora-orb aurora-orb-violet" />
        <div className="aurora-orb aurora-orb-teal" />
      </div>
      <div className={workspaceClass.join(" ")} style={workspaceStyle}>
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
          busy={capture.busy}
          onToggleCapture={() => void capture.toggleCapture()}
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
            onClearTraffic={() => void runBackendAction(() => clearTraffic.mutateAsync())}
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
            onColumnMenu={(x, y) => dispatchOverlay(openOverlay("columnMenu", { x, y }))}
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
            <InspectorBoundary>
              <FlowInspector
                flow={openFlow}
                liveSse={liveStreams.get(openFlow.id) ?? null}
                repeatLabel="⌘R"
                onCollapse={() => setInspectorCollapsed(true)}
                onCreateRule={() => draftRule(openFlow, "breakpoint")}
                onRepeat={() => repeatFlow.mutate(openFlow.id, { onError: (error) => setProxyError(errorText(error)) })}
                onCompose={() => dispatchOverlay(openOverlay("compose", composeRequestFromFlow(openFlow)))}
                onDiff={() => dispatchOverlay(openOverlay("diff", { a: openFlow.id, b: null }))}
                onSaveMeta={(flag, comment) => saveFlowMeta.mutateAsync({ id: openFlow.id, flag, comment })}
              />
            </InspectorBoundary>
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
      <QuickView />
      <BreakpointPanel />
      {overlays.rules ? (
        <RulesDrawer
          key={overlays.rules.rule?.id ?? "new"}
          initial={overlays.rules.rule}
          onClose={() => close("rules")}
        />
      ) : null}
      {overlays.compose ? (
        <ComposeDrawer
          initial={overlays.compose}
          onClose={() => close("compose")}
          onSent={(flow) => {
            close("compose");
            setSelectedId(flow.id);
          }}
        />
      ) : null}
      {overlays.diff ? (
        <DiffDrawer
          aId={overlays.diff.a}
          bId={overlays.diff.b}
          selectedFlow={selected}
          onSetA={(a) => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, a }))}
          onSetB={(b) => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, b }))}
          onClearA={() => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, a: null }))}
          onClearB={() => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, b: null }))}
          onClose={() => close("diff")}
        />
      ) : null}
      {overlays.har ? <HarDrawer query={query} ids={overlays.har.ids} onClose={() => close("har")} /> : null}
      {overlays.pendingDelete ? (
        <DeleteSessionDialog
          flow={overlays.pendingDelete}
          busy={deleteFlow.isPending}
          error={deleteFlow.error ? errorText(deleteFlow.error) : ""}
          onCancel={() => close("pendingDelete")}
          onConfirm={confirmDelete}
        />
      ) : null}
      {certPanel ? <CertificatePanel key={certPanel} panel={certPanel} onClose={() => close("certificates")} /> : null}
      {overlays.palette ? (
        <CommandPalette
          actions={paletteCommands(actions, toggleTerm)}
          recent={recentActions}
          onRun={runPaletteCommand}
          onClose={() => close("palette")}
        />
      ) : null}
      {overlays.flowMenu ? (
        <ContextMenu
          x={overlays.flowMenu.x}
          y={overlays.flowMenu.y}
          items={flowMenuItems(overlays.flowMenu.flow, actions)}
          onClose={closeFlowMenu}
        />
      ) : null}
      {overlays.columnMenu ? (
        <ContextMenu
          x={overlays.columnMenu.x}
          y={overlays.columnMenu.y}
          items={columnMenuItems(tableView, gridWidth, setTableView)}
          onClose={() => close("columnMenu")}
          ariaLabel="选择列"
          className="column-menu"
        />
      ) : null}
      <UpdateBanner onView={() => openAuxWindow("updater")} />
    </main>
  );
}
