// The data-grid modules the traffic grid uses, and its theme drawn from the
// stylesheet's custom properties.
//
//   registerGridModules()  registers the modules once (later calls do nothing)
//   trafficGridTheme       the grid's theme object
import {
  CellStyleModule,
  ClientSideRowModelApiModule,
  ClientSideRowModelModule,
  ColumnAutoSizeModule,
  ModuleRegistry,
  RenderApiModule,
  RowApiModule,
  RowStyleModule,
  ScrollApiModule,
  TooltipModule,
  themeQuartz,
} from "ag-grid-community";

let registered = false;

export function registerGridModules(): void {
  if (registered) return;
  registered = true;
  // Sorting comes with the client-side row model.
  ModuleRegistry.registerModules([
    ClientSideRowModelModule,
    ClientSideRowModelApiModule,
    ColumnAutoSizeModule,
    CellStyleModule,
    TooltipModule,
    RowApiModule,
    RenderApiModule,
    RowStyleModule,
    ScrollApiModule,
  ]);
}

export const trafficGridTheme = themeQuartz.withParams({
  accentColor: "var(--color-focus)",
  backgroundColor: "var(--color-paper)",
  borderColor: "var(--color-rule)",
  browserColorScheme: "inherit",
  fontFamily: "var(--font-body)",
  foregroundColor: "var(--color-ink-2)",
  headerBackgroundColor: "var(--color-table-head, var(--color-paper-2))",
  headerTextColor: "var(--color-muted)",
  oddRowBackgroundColor: "var(--color-paper)",
  rowHoverColor: "var(--color-paper-2)",
  selectedRowBackgroundColor: "transparent",
  spacing: 4,
});
