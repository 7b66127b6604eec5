// The traffic grid: one row per flow (row id = flow id, so polls update rows
// in place), user-chosen columns with remembered widths, one-column sorting,
// selection drawn by row class, and the empty state. A list the bridge made
// from the changes of a poll reaches the grid as those changes (a
// transaction), so a poll costs the rows that changed, not all 2,000.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { AgGridReact } from "ag-grid-react";
import type {
  CellClassParams,
  CellClickedEvent,
  GridReadyEvent,
  CellContextMenuEvent,
  CellKeyDownEvent,
  ColDef,
  ColumnResizedEvent,
  GridApi,
  GridOptions,
  ICellRendererParams,
  RowClassParams,
  SuppressKeyboardEventParams,
} from "ag-grid-community";
import { StickyNote } from "lucide-react";
import { capturedData } from "../../../i18n";
import { DomainFavicon } from "../../../lib/favicon/DomainFavicon";
import { type Flow } from "../../../backend";
import { listChangeOf } from "../../../shell";
import {
  clampColumnWidth,
  columnValue,
  contentCategory,
  durationText,
  flagClassName,
  flowName,
  flowUrl,
  hasNote,
  headerValues,
  hitBadge,
  hitTitle,
  hitTone,
  isStripedRow,
  originLabel,
  protocolLabel,
  registerGridModules,
  sizeText,
  statusTone,
  strongestTone,
  timeOfDay,
  trafficColumns,
  trafficGridTheme,
  visibleColumns,
  type TableView,
  type TrafficColumnId,
} from "../../../lib";

registerGridModules();

const NAV_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageUp", "PageDown"]);
// The grid's own overlays ("No Rows To Show", "Loading...") never show: the
// list's empty state is the page's own, drawn over the grid.
const noGridOverlays: NonNullable<GridOptions<Flow>["suppressOverlays"]> = ["loading", "noRows", "noMatchingRows"];

const NUMERIC = new Set(["seq", "port", "requestSize", "size", "time", "started"]);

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

// `data`: the text is captured data, which the phrase translator must leave
// as it is (a path segment "Clear" is not the Clear button).
function TextCell({ text, data = false }: { text: string; data?: boolean }) {
  return (
    <span className="traffic-cell-text" title={text} {...(data ? capturedData : {})}>
      {text}
    </span>
  );
}

function UrlCell({ flow }: { flow: Flow }) {
  const url = flowUrl(flow);
  const badges: ReactNode[] = [];
  if (flow.websocket)
    badges.push(
      <i key="ws" className="ws-badge">
        WS
      </i>,
    );
  if (flow.origin === "replay")
    badges.push(
      <i key="replay" className="replay-badge">
        REPLAY
      </i>,
    );
  if (flow.origin === "compose")
    badges.push(
      <i key="compose" className="compose-badge">
        COMPOSE
      </i>,
    );
  if (flow.origin === "import")
    badges.push(
      <i key="import" className="import-badge">
        HAR
      </i>,
    );
  if (flow.origin === "passthrough")
    badges.push(
      <i key="pt" className="passthrough-badge" title={flow.error || "CONNECT 直通，未解密"}>
        未解密
      </i>,
    );
  if (hasNote(flow))
    badges.push(
      <i key="note" className="note-badge" aria-label={`Note: ${flow.comment ?? ""}`}>
        <span title={flow.comment} {...capturedData}>
          <StickyNote size={12} aria-hidden="true" />
        </span>
      </i>,
    );
  return (
    <span className="path">
      <DomainFavicon host={flow.host} />
      <b title={url} {...capturedData}>
        {url}
      </b>
      {badges}
    </span>
  );
}

function RuleChips({ flow }: { flow: Flow }) {
  const hits = flow.ruleHits ?? [];
  return (
    <span className="rule-chips">
      {hits.slice(0, 3).map((hit, i) => (
        <i key={`${i}-${hit.id}`} className={`rule-chip ${hitTone(hit.action)}`} title={hitTitle(hit)}>
          {hitBadge(hit.action)}
        </i>
      ))}
      {hits.length > 3 ? (
        <i className="rule-chip neutral" title={hits.map(hitTitle).join("\n")}>
          {`+${hits.length - 3}`}
        </i>
      ) : null}
    </span>
  );
}

function cellContent(id: TrafficColumnId, flow: Flow): ReactNode {
  switch (id) {
    case "seq":
      return <TextCell text={flow.seq ? `#${flow.seq}` : "—"} />;
    case "name":
      return <TextCell text={flowName(flow)} data />;
    case "path":
      return <TextCell text={flow.path} data />;
    case "host":
      return <UrlCell flow={flow} />;
    case "method":
      return (
        <span className="cell-tag" title={flow.method} {...capturedData}>
          {flow.method}
        </span>
      );
    case "status":
      return (
        <span className="cell-tag" title={flow.status ? `HTTP ${flow.status}` : "Pending"}>
          {flow.status ? String(flow.status) : "…"}
        </span>
      );
    case "protocol":
      return <TextCell text={protocolLabel(flow)} />;
    case "scheme":
      return <TextCell text={flow.scheme || "—"} data />;
    case "domain":
      return <TextCell text={flow.host} data />;
    case "port":
      return <TextCell text={String(flow.port)} />;
    case "type":
      return <TextCell text={contentCategory(flow)} />;
    case "origin":
      return <TextCell text={originLabel(flow) ?? ""} />;
    case "cookie":
      return <TextCell text={headerValues(flow.requestHeaders, "cookie") || "—"} data />;
    case "setCookie":
      return <TextCell text={headerValues(flow.responseHeaders, "set-cookie") || "—"} data />;
    case "requestSize":
      return <TextCell text={sizeText(flow.requestSize)} />;
    case "size":
      return <TextCell text={sizeText(flow.responseSize)} />;
    case "time":
      return <TextCell text={durationText(flow.durationMs)} />;
    case "started":
      return <TextCell text={timeOfDay(flow.startedAt)} />;
    case "rules":
      return <RuleChips flow={flow} />;
  }
}

function cellClass(id: TrafficColumnId, flow: Flow | undefined): string {
  if (id === "method") return `method ${(flow?.method ?? "").toLowerCase()}`;
  if (id === "status") return statusTone(flow?.status);
  return NUMERIC.has(id) ? `col-${id} numeric` : `col-${id}`;
}

export function TrafficGrid(props: TrafficGridProps) {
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
        cellRenderer: (p: ICellRendererParams<Flow>) => (p.data ? cellContent(column.id, p.data) : null),
      })),
    [shown, props.tableView.widths],
  );

  const getRowClass = useCallback((p: RowClassParams<Flow>) => {
    const flow = p.data;
    if (!flow) return "flow-row";
    const classes = ["flow-row"];
    if (isStripedRow((flow.seq ?? 0) - 1)) classes.push("stripe");
    if (flow.id === selectedRef.current) classes.push("selected");
    const tone = strongestTone(flow.ruleHits ?? []);
    if (tone) classes.push("has-rules", `tone-${tone}`);
    const flag = flagClassName(flow.flag);
    if (flag) classes.push(flag);
    return classes;
  }, []);

  const reportOrder = useCallback(() => {
    const api = apiRef.current;
    const rows = rowsRef.current;
    const ids: string[] = [];
    api?.forEachNodeAfterFilterAndSort((node) => {
      if (node.data) ids.push(node.data.id);
    });
    propsRef.current.onRowOrder(ids.length === rows.length ? ids : rows.map((r) => r.id));
  }, []);

  // The rows go to the grid here rather than as its rowData property, so that
  // a list made from a poll's changes is given as a transaction against the
  // rows the grid shows; any other list replaces them (matched by row id).
  const shownRows = useRef<Flow[] | null>(null);
  const showRows = useCallback((api: GridApi<Flow>, rows: Flow[]) => {
    const shown = shownRows.current;
    if (rows === shown) return;
    shownRows.current = rows;
    const change = listChangeOf(rows);
    if (shown !== null && change && change.previous === shown && !change.reordered) {
      api.applyTransaction({ add: change.add, addIndex: 0, update: change.update, remove: change.remove });
    } else {
      api.setGridOption("rowData", rows);
    }
  }, []);

  useEffect(() => {
    const api = apiRef.current;
    if (!api) return;
    showRows(api, props.rows);
    reportOrder();
  }, [props.rows, reportOrder, showRows]);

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

  const onColumnResized = useCallback((event: ColumnResizedEvent<Flow>) => {
    if (!event.finished || event.source !== "uiColumnResized") return;
    const { tableView, onTableView } = propsRef.current;
    let widths = tableView.widths;
    for (const column of event.columns ?? []) {
      const id = column.getColId() as TrafficColumnId;
      const width = column.getActualWidth();
      if (widths[id] !== width) widths = { ...widths, [id]: width };
    }
    if (widths !== tableView.widths) onTableView({ ...tableView, widths });
  }, []);

  const onCellContextMenu = useCallback((event: CellContextMenuEvent<Flow>) => {
    const mouse = event.event as MouseEvent | null;
    mouse?.preventDefault();
    if (!event.data || !mouse) return;
    const cell = (mouse.target as HTMLElement | null)?.closest<HTMLElement>(".ag-cell") ?? null;
    propsRef.current.onFlowMenu(event.data, mouse.clientX, mouse.clientY, cell);
  }, []);

  const onCellKeyDown = useCallback((event: CellKeyDownEvent<Flow>) => {
    const key = event.event as KeyboardEvent | null;
    if (!key || !event.data) return;
    if (key.key === "ContextMenu" || (key.key === "F10" && key.shiftKey)) {
      key.preventDefault();
      key.stopPropagation();
      const cell = (key.target as HTMLElement | null)?.closest<HTMLElement>(".ag-cell") ?? null;
      const rect = cell?.getBoundingClientRect();
      propsRef.current.onFlowMenu(event.data, (rect?.left ?? 0) + 16, rect?.bottom ?? 0, cell);
    }
  }, []);

  // The workspace moves the selection with the navigation keys; the grid
  // leaves them alone so one key press moves one row.
  // Stable grid options: a new object on every render would make the grid
  // apply its column definitions again and drop a width being dragged.
  const defaultColDef = useMemo<ColDef<Flow>>(
    () => ({ suppressKeyboardEvent: (p: SuppressKeyboardEventParams<Flow>) => NAV_KEYS.has(p.event.key) }),
    [],
  );
  const getRowId = useCallback((p: { data: Flow }) => p.data.id, []);
  const onGridReady = useCallback(
    (e: GridReadyEvent<Flow>) => {
      apiRef.current = e.api;
      showRows(e.api, rowsRef.current);
      reportOrder();
    },
    [reportOrder, showRows],
  );
  const onCellClicked = useCallback((e: CellClickedEvent<Flow>) => {
    if (e.data) propsRef.current.onSelect(e.data.id);
  }, []);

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
      <AgGridReact<Flow>
        theme={trafficGridTheme}
        columnDefs={columnDefs}
        getRowId={getRowId}
        getRowClass={getRowClass}
        rowHeight={36}
        headerHeight={30}
        animateRows={false}
        suppressMovableColumns
        suppressMultiSort
        suppressCellFocus={false}
        suppressContextMenu
        suppressOverlays={noGridOverlays}
        tooltipShowDelay={350}
        defaultColDef={defaultColDef}
        onGridReady={onGridReady}
        onModelUpdated={reportOrder}
        onSortChanged={reportOrder}
        onCellClicked={onCellClicked}
        onCellContextMenu={onCellContextMenu}
        onCellKeyDown={onCellKeyDown}
        onColumnResized={onColumnResized}
      />
      {props.empty ? (
        <div className="traffic-empty">
          <b>{props.empty.title}</b>
          <p>{props.empty.text}</p>
        </div>
      ) : null}
    </div>
  );
}
