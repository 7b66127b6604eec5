// The traffic table's nineteen columns and the remembered layout
// (`TableView`, local storage "brelvo.table.view.v3").
//
//   trafficColumns                 catalogue in display order: id, header
//                                  label, Chinese menu label, widths, hideBelow,
//                                  required (only the URL column, id "host")
//   columnById(id)                 the column, or undefined
//   defaultHiddenColumns / defaultVisibleColumns   a new installation's sets
//   defaultTableView()             fresh {widths: {}, hidden: default hidden}
//   clampColumnWidth(col, w)       bad width: defaultWidth; else rounded and
//                                  held between minWidth and maxWidth
//   columnWidth(col, widths)       stored width clamped, or defaultWidth
//   normalizeHidden(value)         known ids only, no required, no duplicates,
//                                  catalogue order; not a list: []
//   toggleHiddenColumn(hidden, id) adds or removes id, then normalizeHidden
//   canHideColumn(hidden, id)      exists, not required, not yet hidden
//   visibleColumns(hidden, width)  shown ids: not hidden and width not below
//                                  the column's hideBelow
//   parseTableView(text)           never throws; bad text: default record
//   serializeTableView(view)       JSON {widths, hidden}
//   loadTableView() / saveTableView(view)  storage; errors read as default /
//                                  are ignored
//   isStripedRow(n)                floor(n), at least 0, is odd; callers pass
//                                  seq - 1 (missing seq: 0)
//   gridRowHeight                  36 CSS pixels
export const trafficColumnIds = [
  "seq",
  "name",
  "path",
  "host",
  "method",
  "status",
  "protocol",
  "scheme",
  "domain",
  "port",
  "type",
  "origin",
  "cookie",
  "setCookie",
  "requestSize",
  "size",
  "time",
  "started",
  "rules",
] as const;

export type TrafficColumnId = (typeof trafficColumnIds)[number];

export interface TableColumn {
  id: TrafficColumnId;
  /** Header text. */
  label: string;
  /** Text of the column menu (Chinese). */
  menuLabel: string;
  defaultWidth: number;
  minWidth: number;
  maxWidth?: number;
  /** Grid box width (CSS px) below which the column is not shown. */
  hideBelow?: number;
  /** The column cannot be hidden. */
  required: boolean;
}

export interface TableView {
  widths: Partial<Record<TrafficColumnId, number>>;
  hidden: TrafficColumnId[];
}

type Row = [TrafficColumnId, string, string, number, number, number?, number?, boolean?];

// Default widths hold their widest usual value at the grid's 16px text with
// 12px side padding: "#10000", "Stylesheets", "1024.1 KB", "12.34 s" and
// "09:27:41.125" in the bundled faces (mono figures are 0.6em wide).
const rows: Row[] = [
  ["seq", "#", "序号", 84, 44, 120],
  ["name", "Name", "名称", 150, 90, 360],
  ["path", "Path", "路径", 220, 120, 640],
  ["host", "URL", "网址", 325, 180, 720, undefined, true],
  ["method", "Method", "方法", 100, 92],
  ["status", "Status", "状态", 64, 56],
  ["protocol", "Protocol", "协议", 96, 92, undefined, 883],
  ["scheme", "Scheme", "URL 协议", 92, 88, undefined, 975],
  ["domain", "Domain", "域名", 180, 100, 420],
  ["port", "Port", "端口", 62, 52],
  ["type", "Type", "类型", 116, 64, undefined, 883],
  ["origin", "Source", "来源", 92, 72],
  ["cookie", "Cookie", "Cookie", 180, 100, 480],
  ["setCookie", "Set-Cookie", "设置 Cookie", 180, 100, 480],
  ["requestSize", "Request Size", "请求大小", 92, 72],
  ["size", "Size", "响应大小", 112, 60, undefined, 699],
  ["time", "Time", "耗时", 96, 60, undefined, 699],
  ["started", "Started", "开始时间", 144, 88],
  ["rules", "Rules", "规则命中", 92, 60, undefined, 1067],
];

export const trafficColumns: readonly TableColumn[] = rows.map(
  ([id, label, menuLabel, defaultWidth, minWidth, maxWidth, hideBelow, required]) => ({
    id,
    label,
    menuLabel,
    defaultWidth,
    minWidth,
    ...(maxWidth === undefined ? {} : { maxWidth }),
    ...(hideBelow === undefined ? {} : { hideBelow }),
    required: required === true,
  }),
);

export const tableViewStorageKey = "brelvo.table.view.v3";

export const gridRowHeight = 36;

export const defaultHiddenColumns: readonly TrafficColumnId[] = [
  "name",
  "path",
  "domain",
  "port",
  "origin",
  "cookie",
  "setCookie",
  "requestSize",
  "started",
  "rules",
];

export const defaultVisibleColumns: readonly TrafficColumnId[] = trafficColumnIds.filter(
  (id) => !defaultHiddenColumns.includes(id),
);

export function columnById(id: string): TableColumn | undefined {
  return trafficColumns.find((column) => column.id === id);
}

export function defaultTableView(): TableView {
  return { widths: {}, hidden: [...defaultHiddenColumns] };
}

const usableWidth = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

export function clampColumnWidth(column: TableColumn, width: unknown): number {
  if (!usableWidth(width)) return column.defaultWidth;
  const raised = Math.max(column.minWidth, Math.round(width));
  return column.maxWidth === undefined ? raised : Math.min(column.maxWidth, raised);
}

export function columnWidth(column: TableColumn, widths: Partial<Record<string, number>> | null | undefined): number {
  const stored = widths?.[column.id];
  return usableWidth(stored) ? clampColumnWidth(column, stored) : column.defaultWidth;
}

export function normalizeHidden(value: unknown): TrafficColumnId[] {
  if (!Array.isArray(value)) return [];
  const wanted = new Set(value.filter((entry): entry is string => typeof entry === "string"));
  return trafficColumns.filter((column) => !column.required && wanted.has(column.id)).map((column) => column.id);
}

export function toggleHiddenColumn(hidden: readonly string[], id: string): TrafficColumnId[] {
  return normalizeHidden(hidden.includes(id) ? hidden.filter((entry) => entry !== id) : [...hidden, id]);
}

export function canHideColumn(hidden: readonly string[], id: string): boolean {
  const column = columnById(id);
  return column !== undefined && !column.required && !hidden.includes(id);
}

export function visibleColumns(hidden: readonly string[], gridWidth: number): TrafficColumnId[] {
  return trafficColumns
    .filter((column) => !hidden.includes(column.id))
    .filter((column) => column.hideBelow === undefined || !(column.hideBelow > gridWidth))
    .map((column) => column.id);
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function parseTableView(text: string | null | undefined): TableView {
  if (!text) return defaultTableView();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaultTableView();
  }
  if (!isPlainObject(stored)) return defaultTableView();
  const widths: TableView["widths"] = {};
  if (isPlainObject(stored.widths)) {
    for (const column of trafficColumns) {
      const width = Object.hasOwn(stored.widths, column.id) ? stored.widths[column.id] : undefined;
      if (usableWidth(width)) widths[column.id] = clampColumnWidth(column, width);
    }
  }
  const hidden = stored.hidden === undefined || stored.hidden === null ? defaultHiddenColumns : stored.hidden;
  return { widths, hidden: normalizeHidden(hidden) };
}

export function serializeTableView(view: TableView): string {
  return JSON.stringify({ widths: view.widths, hidden: view.hidden });
}

export function loadTableView(): TableView {
  try {
    return parseTableView(globalThis.localStorage.getItem(tableViewStorageKey));
  } catch {
    return defaultTableView();
  }
}

export function saveTableView(view: TableView): void {
  try {
    globalThis.localStorage.setItem(tableViewStorageKey, serializeTableView(view));
  } catch {
    // full or unavailable storage: the layout is simply not remembered
  }
}

export function isStripedRow(index: number): boolean {
  const n = Math.max(0, Math.floor(Number.isFinite(index) ? index : 0));
  return n % 2 === 1;
}
