// The workspace's command lists: the palette's commands, the flow context
// menu and the column chooser, built from what the workspace can do.
import { CERTIFICATE_PANELS, panelTitle } from "../../features/certificates";
import type { PaletteCommand } from "../../features/palette";
import { ruleKindLabels, ruleKinds } from "../../features/rules";
import type { MenuItem } from "../../features/traffic";
import {
  codeExport,
  codeExportTargets,
  composeRequestFromFlow,
  curlCommand,
  defaultTableView,
  emptyComposeRequest,
  flowUrl,
  normalizeHidden,
  trafficColumns,
  visibleColumns,
  type ComposeRequest,
  type Flow,
  type RuleKind,
  type TableView,
} from "./deps";

export type WorkspaceActions = {
  running: boolean;
  selected: Flow | null;
  selectedId: string | null;
  rowCount: number;
  sidebarHidden: boolean;
  inspectorCollapsed: boolean;
  query: string;
  // Runs a backend action, reporting and showing its failure.
  runBackendAction: (action: () => Promise<unknown>) => void;
  startCapture: () => Promise<unknown>;
  stopCapture: () => Promise<unknown>;
  restoreSystemProxy: () => Promise<unknown>;
  clearTraffic: () => Promise<unknown>;
  repeat: (id: string) => Promise<unknown>;
  refetchStatus: () => Promise<unknown>;
  refetchFlows: () => Promise<unknown>;
  trackFeature: (name: string, props: Record<string, string>) => void;
  openSettings: () => void;
  openPalette: () => void;
  openRules: () => void;
  openCompose: (draft: ComposeRequest) => void;
  openHar: (ids: string[] | null) => void;
  openDiff: (a: string | null, b: string | null) => void;
  openCertificates: (panel: string) => void;
  toggleSidebar: () => void;
  setInspectorCollapsed: (collapsed: boolean) => void;
  focusSearch: () => void;
  setQuery: (update: (query: string) => string) => void;
  clearSelection: () => void;
  copy: (text: string) => void;
  // The flow's full record: a list row is a summary without bodies, which
  // the code exports, Compose and rule drafts need.
  fullFlow: (flow: Flow) => Promise<Flow>;
  draftRule: (flow: Flow, kind: RuleKind) => void;
  askDelete: (flow: Flow) => void;
};

const FILTER_TERMS = [
  ["filter-get", "Filter GET Requests", "method:get"],
  ["filter-post", "Filter POST Requests", "method:post"],
  ["filter-4xx", "Filter 4xx Client Errors", "status:4xx"],
  ["filter-5xx", "Filter 5xx Server Errors", "status:5xx"],
  ["filter-ws", "Filter WebSocket Connections", "protocol:ws"],
  ["filter-json", "Filter JSON Responses", "type:json"],
] as const;

// Copies a code export of the flow's full record.
function copyExport(a: WorkspaceActions, flow: Flow, target: string): void {
  a.runBackendAction(async () => {
    const text = codeExport(await a.fullFlow(flow), target);
    if (text !== undefined) a.copy(text);
  });
}

function draftFromFull(a: WorkspaceActions, flow: Flow, kind: RuleKind): void {
  a.runBackendAction(async () => a.draftRule(await a.fullFlow(flow), kind));
}

export function paletteCommands(
  a: WorkspaceActions,
  toggleTerm: (query: string, term: string) => string,
): PaletteCommand[] {
  const selected = a.selected;
  const needsSelection = selected ? undefined : "Select a request first";
  const palette = { entry: "command-palette", result: "success" };
  return [
    {
      id: "capture-start",
      title: "Start Capture",
      group: "Capture",
      hint: a.running ? "Capture is already running" : undefined,
      run: () =>
        a.runBackendAction(async () => {
          await a.startCapture();
          a.trackFeature("capture-start", palette);
          await a.refetchStatus();
        }),
    },
    {
      id: "capture-stop",
      title: "Stop Capture",
      group: "Capture",
      hint: a.running ? undefined : "Capture is not running",
      run: () =>
        a.runBackendAction(async () => {
          await a.stopCapture();
          a.trackFeature("capture-stop", palette);
          await a.refetchStatus();
        }),
    },
    { id: "open-proxy-settings", title: "Proxy Settings", group: "Settings", shortcut: "⌘,", run: a.openSettings },
    {
      id: "system-proxy-restore",
      title: "Restore System Proxy",
      group: "Capture",
      run: () =>
        a.runBackendAction(async () => {
          await a.restoreSystemProxy();
          a.trackFeature("system-proxy-restore", palette);
        }),
    },
    {
      id: "clear-traffic",
      title: "Clear Traffic",
      group: "Capture",
      hint: a.rowCount === 0 ? "No traffic to clear" : undefined,
      run: () =>
        a.runBackendAction(async () => {
          await a.clearTraffic();
          a.trackFeature("traffic-clear", palette);
          a.clearSelection();
          await a.refetchFlows();
        }),
    },
    { id: "open-rules", title: "Open Rules", group: "Tools", run: a.openRules },
    { id: "open-compose", title: "Open Compose", group: "Tools", run: () => a.openCompose(emptyComposeRequest()) },
    { id: "open-har", title: "Open HAR Import/Export", group: "Tools", run: () => a.openHar(null) },
    { id: "open-diff", title: "Open Request Comparison", group: "Tools", run: () => a.openDiff(null, null) },
    { id: "open-certificates", title: "Open Certificates", group: "Tools", run: () => a.openCertificates("mac") },
    // The Certificates menu's panels, for a front without the native menu.
    ...CERTIFICATE_PANELS.filter((panel) => panel !== "mac").map((panel) => ({
      id: `certificate-${panel}`,
      title: panelTitle(panel),
      group: "Tools",
      run: () => a.openCertificates(panel),
    })),
    {
      id: "toggle-sidebar",
      title: a.sidebarHidden ? "Show Sources Sidebar" : "Hide Sources Sidebar",
      group: "View",
      run: a.toggleSidebar,
    },
    {
      id: "toggle-inspector",
      title: a.inspectorCollapsed ? "Show Inspector" : "Hide Inspector",
      group: "View",
      run: () => a.setInspectorCollapsed(!a.inspectorCollapsed),
    },
    { id: "focus-search", title: "Focus Traffic Search", group: "View", shortcut: "⌘F", run: a.focusSearch },
    ...FILTER_TERMS.map(([id, title, term]) => ({
      id,
      title,
      group: "Filters",
      run: () => a.setQuery((q) => toggleTerm(q, term)),
    })),
    {
      id: "filter-clear",
      title: "Clear Filters",
      group: "Filters",
      hint: a.query.trim() ? undefined : "No active filters",
      run: () => a.setQuery(() => ""),
    },
    {
      id: "repeat-selected",
      title: "Repeat Selected Request",
      group: "Selected Session",
      shortcut: "⌘R",
      hint: needsSelection,
      run: () =>
        a.runBackendAction(async () => {
          if (!selected) return;
          await a.repeat(selected.id);
          a.trackFeature("repeat", palette);
          await a.refetchFlows();
        }),
    },
    {
      id: "copy-selected-url",
      title: "Copy Selected Request URL",
      group: "Selected Session",
      hint: needsSelection,
      run: () => selected && a.copy(flowUrl(selected)),
    },
    ...codeExportTargets.map((target) => ({
      id: `copy-selected-${target.id}`,
      title: `Copy Selected Request as ${target.label}`,
      group: "Selected Session",
      hint: needsSelection ?? (selected?.websocket ? "WebSocket sessions cannot be exported as code" : undefined),
      run: () => selected && copyExport(a, selected, target.id),
    })),
    ...ruleKinds.map((kind) => ({
      id: `rule-from-selected-${kind}`,
      title: `Create ${ruleKindLabels[kind]} Rule from This Request`,
      group: "Selected Session",
      hint: needsSelection,
      run: () => selected && draftFromFull(a, selected, kind),
    })),
  ];
}

export function flowMenuItems(flow: Flow, a: WorkspaceActions): MenuItem[] {
  const ws = flow.websocket;
  return [
    { id: "copy-url", label: "Copy URL", run: () => a.copy(flowUrl(flow)) },
    {
      id: "copy-curl",
      label: "Copy as cURL",
      hint: ws ? "WebSocket sessions cannot be exported as cURL" : undefined,
      run: () => a.runBackendAction(async () => a.copy(curlCommand(await a.fullFlow(flow)))),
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
          run: () => copyExport(a, flow, target.id),
        })),
    },
    {
      id: "repeat",
      label: "Repeat",
      shortcut: "⌘R",
      hint: ws ? "WebSocket sessions cannot be repeated" : undefined,
      run: () =>
        a.runBackendAction(async () => {
          await a.repeat(flow.id);
          a.trackFeature("repeat", { entry: "context-menu", result: "success" });
          await a.refetchFlows();
        }),
    },
    {
      id: "compose",
      label: "Compose from this",
      run: () => a.runBackendAction(async () => a.openCompose(composeRequestFromFlow(await a.fullFlow(flow)))),
    },
    {
      id: "diff",
      label: "Compare (Diff)",
      hint: a.selectedId && a.selectedId !== flow.id ? undefined : "Select another request to compare first",
      run: () => a.openDiff(flow.id, a.selectedId),
    },
    {
      id: "create-rule",
      label: "Create Rule",
      children: ruleKinds.map((kind) => ({
        id: `kind-${kind}`,
        label: ruleKindLabels[kind],
        run: () => draftFromFull(a, flow, kind),
      })),
    },
    { id: "export-har", label: "Export HAR…", run: () => a.openHar([flow.id]) },
    { id: "delete", label: "Delete", run: () => a.askDelete(flow) },
  ];
}

// The column chooser: every catalogue column with its Chinese menu label, a
// check for the shown ones, then the reset.
export function columnMenuItems(view: TableView, gridWidth: number, onView: (view: TableView) => void): MenuItem[] {
  const shown = new Set<string>(visibleColumns(view.hidden, gridWidth));
  return [
    ...trafficColumns.map((column) => {
      const hidden = view.hidden.includes(column.id);
      const autoHidden = !hidden && !shown.has(column.id);
      return {
        id: `column-${column.id}`,
        label: `${hidden ? "\u3000" : "✓"} ${column.menuLabel}${autoHidden ? "（当前宽度自动隐藏）" : ""}`,
        hint: column.required ? "网址列始终显示" : undefined,
        keepOpen: true,
        run: () => {
          const next = hidden ? view.hidden.filter((id) => id !== column.id) : [...view.hidden, column.id];
          onView({ ...view, hidden: normalizeHidden(next) });
        },
      };
    }),
    { id: "reset-columns", label: "重置列", run: () => onView(defaultTableView()) },
  ];
}

// What a native menu item does, judged against the latest status; null for
// an item the workspace does not answer or that does not apply now.
export function menuEventAction(id: string, a: WorkspaceActions): (() => Promise<unknown> | void) | null {
  switch (id) {
    case "toggle-sidebar":
      return a.toggleSidebar;
    case "toggle-inspector":
      return () => a.setInspectorCollapsed(!a.inspectorCollapsed);
    case "clear-traffic":
      return async () => {
        await a.clearTraffic();
        a.clearSelection();
        await a.refetchFlows();
      };
    case "capture-start":
      return a.running
        ? null
        : async () => {
            await a.startCapture();
            await a.refetchStatus();
          };
    case "capture-stop":
      return a.running
        ? async () => {
            await a.stopCapture();
            await a.refetchStatus();
          }
        : null;
    case "system-proxy-restore":
      return a.restoreSystemProxy;
    case "open-command-palette":
      return a.openPalette;
    case "open-rules":
      return a.openRules;
    case "open-compose":
      return () => a.openCompose(emptyComposeRequest());
    case "open-diff":
      return () => a.openDiff(null, null);
    case "open-har":
      return () => a.openHar(null);
    default:
      return null;
  }
}
