// What the palette, the context menus and the menu events can do in the
// workspace, as one object that keeps its identity while nothing it reads
// changes (the palette and the menus are built from it on every render of
// theirs).
import { useCallback, useMemo, type Dispatch, type RefObject } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { flowDetailQuery } from "../../features/traffic";
import { backend, copyText, openAuxWindow, ruleFromFlow, trackFeature, type Flow, type RuleKind } from "./deps";
import { openOverlay, type OverlayAction } from "./overlays";
import type { WorkspaceActions } from "./workspaceMenus";

export interface WorkspaceActionInputs {
  running: boolean;
  selected: Flow | null;
  selectedId: string | null;
  rowCount: number;
  sidebarHidden: boolean;
  inspectorCollapsed: boolean;
  query: string;
  dispatchOverlay: Dispatch<OverlayAction>;
  runBackendAction: (action: () => Promise<unknown>) => Promise<void>;
  startCapture: () => Promise<unknown>;
  stopCapture: () => Promise<unknown>;
  clearTraffic: () => Promise<unknown>;
  repeat: (id: string) => Promise<unknown>;
  refetchStatus: () => Promise<unknown>;
  refetchFlows: () => Promise<unknown>;
  openHar: (ids: string[] | null) => void;
  toggleSidebar: () => void;
  setInspectorCollapsed: (collapsed: boolean) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  setQuery: (update: (query: string) => string) => void;
  setSelectedId: (id: string | null) => void;
  askDelete: (flow: Flow) => void;
}

export interface WorkspaceActionsHook {
  actions: WorkspaceActions;
  /** The stored record of a flow: a list row is a summary without bodies. */
  fullFlow: (flow: Flow) => Promise<Flow>;
  draftRule: (flow: Flow, kind: RuleKind) => void;
}

export function useWorkspaceActions(inputs: WorkspaceActionInputs): WorkspaceActionsHook {
  const queryClient = useQueryClient();
  const { dispatchOverlay, setSelectedId, searchRef } = inputs;

  // Exports, Compose and rule drafts read the stored record, the same read
  // the inspector polls. A row the backend does not hold yet (a stream still
  // in progress) is used as it is.
  const fullFlow = useCallback(
    async (flow: Flow) => (await queryClient.fetchQuery(flowDetailQuery(flow.id))) ?? flow,
    [queryClient],
  );
  const draftRule = useCallback(
    (flow: Flow, kind: RuleKind) => dispatchOverlay(openOverlay("rules", { rule: ruleFromFlow(flow, kind) })),
    [dispatchOverlay],
  );

  const {
    running,
    selected,
    selectedId,
    rowCount,
    sidebarHidden,
    inspectorCollapsed,
    query,
    runBackendAction,
    startCapture,
    stopCapture,
    clearTraffic,
    repeat,
    refetchStatus,
    refetchFlows,
    openHar,
    toggleSidebar,
    setInspectorCollapsed,
    setQuery,
    askDelete,
  } = inputs;
  const actions = useMemo<WorkspaceActions>(
    () => ({
      running,
      selected,
      selectedId,
      rowCount,
      sidebarHidden,
      inspectorCollapsed,
      query,
      runBackendAction: (action) => void runBackendAction(action),
      startCapture,
      stopCapture,
      restoreSystemProxy: () => backend.restoreSystemProxy(),
      clearTraffic,
      repeat,
      refetchStatus,
      refetchFlows,
      trackFeature: (name, props) => trackFeature(name as "repeat", props),
      openSettings: () => openAuxWindow("settings"),
      openPalette: () => dispatchOverlay(openOverlay("palette", true)),
      openRules: () => dispatchOverlay(openOverlay("rules", { rule: null })),
      openCompose: (draft) => dispatchOverlay(openOverlay("compose", draft)),
      openHar,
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
    }),
    [
      running,
      selected,
      selectedId,
      rowCount,
      sidebarHidden,
      inspectorCollapsed,
      query,
      runBackendAction,
      startCapture,
      stopCapture,
      clearTraffic,
      repeat,
      refetchStatus,
      refetchFlows,
      openHar,
      toggleSidebar,
      setInspectorCollapsed,
      setQuery,
      askDelete,
      dispatchOverlay,
      searchRef,
      setSelectedId,
      fullFlow,
      draftRule,
    ],
  );
  return { actions, fullFlow, draftRule };
}
