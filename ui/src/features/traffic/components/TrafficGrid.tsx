// The traffic grid: one row per flow (row id = flow id, so polls update rows
// in place), user-chosen columns with remembered widths, one-column sorting,
// selection drawn by row class, and the empty state. A list the bridge made
// from the changes of a poll reaches the grid as those changes (a
// transaction), so a poll costs the rows that changed, not all 2,000.
import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import {
  createGrid,
  type CellClassParams,
  type CellClickedEvent,
  type CellContextMenuEvent,
  type CellKeyDownEvent,
  type ColDef,
  type ColumnResizedEvent,
  type GridApi,
  type GridOptions,
  type RowClassParams,
  type SuppressKeyboardEventParams,
} from "ag-grid-community";
import { type Flow } from "../../../backend";
import { listChangeOf } from "../../../shell";
import {
  clampColumnWidth,
  columnValue,
  flagClassName,
  flagColors,
  flowUrl,
  isStripedRow,
  registerGridModules,
  strongestTone,
  trafficColumns,
  trafficGridTheme,
  visibleColumns,
  type TableView,
  type TrafficColumnId,
} from "../../../lib";
import { cellClass, PlainCellRenderer, RuleChipsRenderer, UrlCellRenderer } from "./trafficCells";

registerGridModules();

const NAV_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageUp", "PageDown"]);
// The grid's own overlays ("No Rows To Show", "Loading...") never show: the
// list's empty state is the page's own, drawn over the grid.
const fill = { height: "100%" } as const;
const noGridOverlays: NonNullable<GridOptions<Flow>["suppressOverlays"]> = ["loading", "noRows", "noMatchingRows"];

export type TrafficGridProps = {
  rows: Flow[];
  tableView: TableView;
  onTableView: (view: TableView) => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
  gridWidth: number;
  windowFocused: boolean;
  onRowOrder: (ids: string[]) => void;
  onFlowMenu: (flow: Flow, x: number, y: number, cell: HTMLElement | null) => void;
  onColumnMenu: (x: number, y: number) => void;
  empty: { title: string; text: string } | null;
  boxRef: React.RefObject<HTMLDivElement | null>;
};

export function TrafficGrid(props: TrafficGridProps) {
  const gridBoxRef = useRef<HTMLDivElement | null>(null);
  const apiRef = useRef<GridApi<Flow> | null>(null);
  const selectedRef = useRef(props.selectedId);
  const previousSelected = useRef<string | null>(props.selectedId);
  const rowsRef = useRef(props.rows);
  const propsRef = useRef(props);
  useLayoutEffect(() => {
    propsRef.current = props;
    rowsRef.current = props.rows;
  });

  const shown = useMemo(
    () => new Set(visibleColumns(props.tableView.hidden, props.gridWidth)),
    [props.tableView.hidden, props.gridWidth],
  );

  const columnDefs = useMemo<ColDef<Flow>[]>(
    () =>
      trafficColumns.map((column) => ({
        colId: column.id,
        headerName: column.label,
        hide: !shown.has(column.id),
        width: clampColumnWidth(column, props.tableView.widths[column.id]),
        minWidth: column.minWidth,
        maxWidth: column.maxWidth,
        sortable: true,
        resizable: true,
        valueGetter: (p) => (p.data ? columnValue(column.id, p.data) : null),
        tooltipValueGetter: column.id === "host" ? (p) => (p.data ? flowUrl(p.data) : undefined) : undefined,
        // The host cell also shows the note badge, which changes while the URL does not.
        equals: column.id === "host" ? () => false : undefined,
        cellClass: (p: CellClassParams<Flow>) => cellClass(column.id, p.data),
        cellRenderer:
          column.id === "host" ? UrlCellRenderer : column.id === "rules" ? RuleChipsRenderer : PlainCellRenderer,
      })),
    [shown, props.tableView.widths],
  );

  // The grid itself is drawn by the grid library into the box, outside
  // React: a poll's rows then cost the grid's own DOM work only, not a React
  // render and commit of every row and cell it touches.
  // Rows the grid shows: a list made from a poll's changes is given as a
  // transaction against them; any other list replaces them (matched by row id).
  const shownRows = useRef<Flow[] | null>(null);
  const appliedColumns = useRef(columnDefs);

  const reportOrder = useCallback(() => {
    const api = apiRef.current;
    const rows = rowsRef.current;
    const ids: string[] = [];
    api?.forEachNodeAfterFilterAndSort((node) => {
      if (node.data) ids.push(node.data.id);
    });
    propsRef.current.onRowOrder(ids.length === rows.length ? ids : rows.map((r) => r.id));
  }, []);

  useLayoutEffect(() => {
    const box = gridBoxRef.current;
    if (!box) return;
    const options: GridOptions<Flow> = {
      theme: trafficGridTheme,
      columnDefs: appliedColumns.current,
      getRowId: (p) => p.data.id,
      getRowClass: (p: RowClassParams<Flow>) => rowClasses(p.data, selectedRef.current),
      // Classes that follow a record's changing values: the grid takes these
      // off again when a rule no longer holds, which getRowClass never does.
      rowClassRules: valueClassRules,
      rowHeight: 36,
      headerHeight: 30,
      animateRows: false,
      // Rows kept drawn outside the view: a poll's new rows push every drawn
      // row down, so each one more costs on every poll.
      rowBuffer: 3,
      suppressMovableColumns: true,
      suppressMultiSort: true,
      suppressCellFocus: false,
      suppressContextMenu: true,
      suppressOverlays: noGridOverlays,
      tooltipShowDelay: 350,
      // The workspace moves the selection with the navigation keys; the grid
      // leaves them alone so one key press moves one row.
      defaultColDef: {
        suppressKeyboardEvent: (p: SuppressKeyboardEventParams<Flow>) => NAV_KEYS.has(p.event.key),
      },
      onModelUpdated: reportOrder,
      onSortChanged: reportOrder,
      onCellClicked: (e: CellClickedEvent<Flow>) => {
        if (e.data) propsRef.current.onSelect(e.data.id);
      },
      onCellContextMenu: (event: CellContextMenuEvent<Flow>) => {
        const mouse = event.event as MouseEvent | null;
        mouse?.preventDefault();
        if (!event.data || !mouse) return;
        const cell = (mouse.target as HTMLElement | null)?.closest<HTMLElement>(".ag-cell") ?? null;
        propsRef.current.onFlowMenu(event.data, mouse.clientX, mouse.clientY, cell);
      },
      onCellKeyDown: (event: CellKeyDownEvent<Flow>) => {
        const key = event.event as KeyboardEvent | null;
        if (!key || !event.data) return;
        if (key.key === "ContextMenu" || (key.key === "F10" && key.shiftKey)) {
          key.preventDefault();
          key.stopPropagation();
          const cell = (key.target as HTMLElement | null)?.closest<HTMLElement>(".ag-cell") ?? null;
          const rect = cell?.getBoundingClientRect();
          propsRef.current.onFlowMenu(event.data, (rect?.left ?? 0) + 16, rect?.bottom ?? 0, cell);
        }
      },
      onColumnResized: (event: ColumnResizedEvent<Flow>) => {
        if (!event.finished || event.source !== "uiColumnResized") return;
        const { tableView, onTableView } = propsRef.current;
        let widths = tableView.widths;
        for (const column of event.columns ?? []) {
          const id = column.getColId() as TrafficColumnId;
          const width = column.getActualWidth();
          if (widths[id] !== width) widths = { ...widths, [id]: width };
        }
        if (widths !== tableView.widths) onTableView({ ...tableView, widths });
      },
    };
    const api = createGrid(box, options);
    apiRef.current = api;
    shownRows.current = rowsRef.current;
    api.setGridOption("rowData", rowsRef.current);
    reportOrder();
    return () => {
      apiRef.current = null;
      shownRows.current = null;
      api.destroy();
    };
  }, [reportOrder]);

  // Column changes (chosen columns, the window's width, remembered widths).
  useLayoutEffect(() => {
    const api = apiRef.current;
    if (!api || appliedColumns.current === columnDefs) return;
    appliedColumns.current = columnDefs;
    api.setGridOption("columnDefs", columnDefs);
  }, [columnDefs]);

  // Before the browser paints, so that a poll's rows are drawn in the same
  // frame as the rest of the page's changes from that poll, not in another.
  useLayoutEffect(() => {
    const api = apiRef.current;
    const rows = props.rows;
    const before = shownRows.current;
    if (!api || rows === before) return;
    shownRows.current = rows;
    const change = listChangeOf(rows);
    if (before !== null && change && change.previous === before && !change.reordered) {
      api.applyTransaction({ add: change.add, addIndex: 0, update: change.update, remove: change.remove });
    } else {
      api.setGridOption("rowData", rows);
    }
    reportOrder();
  }, [props.rows, reportOrder]);

  // Redraw only the rows whose selection changed, then bring the new one into view.
  useLayoutEffect(() => {
    selectedRef.current = props.selectedId;
    const api = apiRef.current;
    const before = previousSelected.current;
    previousSelected.current = props.selectedId;
    if (!api) return;
    const nodes = [before, props.selectedId].flatMap((id) => {
      const node = id ? api.getRowNode(id) : undefined;
      return node ? [node] : [];
    });
    if (nodes.length) api.redrawRows({ rowNodes: nodes });
    const node = props.selectedId ? api.getRowNode(props.selectedId) : undefined;
    if (node) api.ensureNodeVisible(node);
  }, [props.selectedId]);

  return (
    <div
      className="traffic-grid"
      ref={props.boxRef}
      data-window-focus={props.windowFocused ? "true" : "false"}
      onContextMenu={(event) => {
        event.preventDefault();
        if ((event.target as HTMLElement).closest(".ag-header")) props.onColumnMenu(event.clientX, event.clientY);
      }}
    >
      <div style={fill} ref={gridBoxRef} />
      {props.empty ? (
        <div className="traffic-empty">
          <b>{props.empty.title}</b>
          <p>{props.empty.text}</p>
        </div>
      ) : null}
    </div>
  );
}

function rowClasses(flow: Flow | undefined, selectedId: string | null): string[] {
  if (!flow) return ["flow-row"];
  const classes = ["flow-row"];
  if (isStripedRow((flow.seq ?? 0) - 1)) classes.push("stripe");
  if (flow.id === selectedId) classes.push("selected");
  return classes;
}

type RowRule = (p: RowClassParams<Flow>) => boolean;
const toneOf = (p: RowClassParams<Flow>) => (p.data ? strongestTone(p.data.ruleHits ?? []) : undefined);
const valueClassRules: Record<string, RowRule> = {
  "has-rules": (p) => toneOf(p) !== undefined,
  ...Object.fromEntries(
    (["neutral", "warning", "danger"] as const).map((tone): [string, RowRule] => [
      `tone-${tone}`,
      (p) => toneOf(p) === tone,
    ]),
  ),
  ...Object.fromEntries(
    flagColors.map((color): [string, RowRule] => [
      `flag-${color}`,
      (p) => flagClassName(p.data?.flag) === `flag-${color}`,
    ]),
  ),
};
