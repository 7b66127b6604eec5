// The main window's workspace: lays out sidebar, traffic list and inspector
// and wires the features to the state the traffic views share. Capture,
// reads and writes, overlays and shortcuts live in their own hooks.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import "./workspace.css";
import {
  CaptureStrip,
  captureFailureText,
  errorText,
  useCapture,
  useNoCaching,
  usePassthrough,
} from "../../features/capture";
import type { PaletteCommand } from "../../features/palette";
import {
  allFlowsQueries,
  listedRows,
  TrafficGrid,
  useClearTraffic,
  useClientApps,
  useDeleteFlow,
  useFlowDetail,
  useReleaseRemovedFlow,
  useFlows,
  useRepeatFlow,
} from "../../features/traffic";
import { matchesSourceFilter, SourcesSidebar } from "../../features/sources";
import { BreakpointPanel } from "../../features/breakpoints";
import { ErrorBanner, QueryErrors, SearchToolbar, useQueryErrors } from "../../features/search";
import { UpdateBanner } from "../../features/updater";
import { FlowInspector, InspectorBoundary, QuickView, useSaveFlowMeta } from "../../features/inspector";
import { useFavorites, useRecentActions, useSavedQueries, useTableView } from "./useWorkspaceStorage";
import { useWorkspaceActions } from "./useWorkspaceActions";
import { usePaneWidths } from "./usePaneWidths";
import { useLiveStreams } from "./useLiveStreams";
import { useWindowState } from "./useWindowState";
import { closedOverlays, closeOverlay, openOverlay, overlaysReducer } from "./overlays";
import { WorkspaceOverlays } from "./WorkspaceOverlays";
import { useGridBox, useWorkspaceMenuEvents, useWorkspaceShortcuts } from "./useWorkspaceHandlers";
import { EmptyInspector } from "./EmptyInspector";
import { emptyListState } from "./emptyListState";
import { useQueryClient } from "@tanstack/react-query";
import {
  brandMarkSrc,
  composeRequestFromFlow,
  openAuxWindow,
  PanelHiddenGlyph,
  PanelShownGlyph,
  previewMode,
  sizeText,
  trackError,
  trackFeature,
  useI18n,
  watchPreferences,
  type ClientApp,
  type Flow,
  type SidebarFilter,
} from "./deps";

const noFlows: Flow[] = [];
// Below this width the traffic head cannot hold the brand and the whole
// capture strip side by side; both then keep only their marks.
const NARROW_TRAFFIC = 660;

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
  const favorites = useFavorites();
  const { savedQueries, saveQuery, deleteQuery } = useSavedQueries();
  const [recentActions, recordAction] = useRecentActions();
  const [tableView, setTableView] = useTableView();
  const { windowFocused, fullscreen } = useWindowState();
  // The grid's row order, read only by the navigation keys: kept out of
  // state, since every poll reports it and nothing renders it.
  const rowOrder = useRef<string[]>([]);
  const setRowOrder = useCallback((ids: string[]) => {
    rowOrder.current = ids;
  }, []);
  const [overlays, dispatchOverlay] = useReducer(overlaysReducer, closedOverlays);

  const searchRef = useRef<HTMLInputElement>(null);
  const { gridBoxRef, gridWidth, pageSize } = useGridBox();
  const flowCellRef = useRef<HTMLElement | null>(null);

  // ---- capture and the proxy switches ------------------------------------------------
  const capture = useCapture(setProxyError);
  const { status, statusKnown, startCapture, stopCapture, refetchStatus } = capture;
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
  useReleaseRemovedFlow(selectedId, selectedRow !== undefined, () => setSelectedId(null));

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

  // ---- palette, context menu and column chooser -------------------------------------------
  const selected = selectedId ? (rows.find((f) => f.id === selectedId) ?? null) : null;
  const { actions, draftRule } = useWorkspaceActions({
    running: status.running,
    selected,
    selectedId,
    rowCount: rows.length,
    sidebarHidden: sidebarWidth === 0,
    inspectorCollapsed,
    query,
    dispatchOverlay,
    runBackendAction,
    startCapture,
    stopCapture,
    clearTraffic: clearTraffic.mutateAsync,
    repeat: repeatFlow.mutateAsync,
    refetchStatus,
    refetchFlows,
    openHar: openHarDrawer,
    toggleSidebar,
    setInspectorCollapsed,
    searchRef,
    setQuery,
    setSelectedId,
    askDelete,
  });

  const runPaletteCommand = (command: PaletteCommand) => {
    recordAction(command.id);
    dispatchOverlay(closeOverlay("palette"));
    command.run();
  };

  // ---- menu events and global shortcuts ------------------------------------------------------
  useWorkspaceMenuEvents(actions, dispatchOverlay, setProxyError);

  useWorkspaceShortcuts({
    overlays,
    dispatchOverlay,
    closeFlowMenu,
    rowOrder,
    selectedId,
    setSelectedId,
    pageSize,
    setInspectorCollapsed,
    searchRef,
    repeatSelected: () => {
      if (selectedId) repeatFlow.mutate(selectedId, { onError: (error) => setProxyError(errorText(error)) });
    },
  });

  // ---- render ---------------------------------------------------------------------------------
  const empty = emptyListState({
    rowCount: visibleRows.length,
    showingAll: filter.kind === "all",
    query,
    statusKnown,
    status,
  });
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
    gridWidth < NARROW_TRAFFIC ? "traffic-narrow" : "",
  ].filter(Boolean);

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
          onDeleteSavedQuery={deleteQuery}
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
            onSaveQuery={saveQuery}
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
            <EmptyInspector onCollapse={() => setInspectorCollapsed(true)} />
          )}
        </div>
      </div>
      <QuickView />
      <BreakpointPanel />
      <WorkspaceOverlays
        overlays={overlays}
        dispatchOverlay={dispatchOverlay}
        actions={actions}
        query={query}
        openFlow={openFlow ?? null}
        recentActions={recentActions}
        onRunCommand={runPaletteCommand}
        onSent={(id) => {
          setSelectedId(id);
          setInspectorCollapsed(false);
          void refetchFlows();
        }}
        deleteBusy={deleteFlow.isPending}
        deleteError={deleteFlow.error ? errorText(deleteFlow.error) : ""}
        onConfirmDelete={confirmDelete}
        onCloseFlowMenu={closeFlowMenu}
        tableView={tableView}
        onTableView={setTableView}
        gridWidth={gridWidth}
      />
      <UpdateBanner onView={() => openAuxWindow("updater")} />
    </main>
  );
}
