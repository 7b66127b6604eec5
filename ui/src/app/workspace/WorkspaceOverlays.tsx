// The main window's drawers, dialogs and menus, whichever are open, in
// their stacking order. The workspace owns what they act on.
import type { Dispatch } from "react";
import { CertificatePanel, certificatePanel } from "../../features/certificates";
import { ComposeDrawer } from "../../features/compose";
import { DeleteSessionDialog, DiffDrawer } from "../../features/diff";
import { HarDrawer } from "../../features/har";
import { CommandPalette, toggleTerm, type PaletteCommand } from "../../features/palette";
import { RulesDrawer } from "../../features/rules";
import { ContextMenu } from "../../features/traffic";
import type { Flow, TableView } from "./deps";
import { closeOverlay, openOverlay, type OverlayAction, type Overlays } from "./overlays";
import { columnMenuItems, flowMenuItems, paletteCommands, type WorkspaceActions } from "./workspaceMenus";

export interface WorkspaceOverlaysProps {
  overlays: Overlays;
  dispatchOverlay: Dispatch<OverlayAction>;
  actions: WorkspaceActions;
  query: string;
  /** The inspector's flow: the diff drawer's "Use selected" takes it. */
  openFlow: Flow | null;
  recentActions: string[];
  onRunCommand: (command: PaletteCommand) => void;
  /** A composed request was recorded as this flow (its send may have failed). */
  onSent: (id: string) => void;
  deleteBusy: boolean;
  deleteError: string;
  onConfirmDelete: () => void;
  onCloseFlowMenu: (refocus: boolean) => void;
  tableView: TableView;
  onTableView: (view: TableView) => void;
  gridWidth: number;
}

export function WorkspaceOverlays(props: WorkspaceOverlaysProps) {
  const { overlays, dispatchOverlay, actions } = props;
  const close = (overlay: keyof Overlays) => dispatchOverlay(closeOverlay(overlay));
  const certPanel = certificatePanel(overlays.certificates);
  return (
    <>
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
            // A failed send is a flow too; the drawer stays open on its error.
            if (!flow.error) close("compose");
            props.onSent(flow.id);
          }}
        />
      ) : null}
      {overlays.diff ? (
        <DiffDrawer
          aId={overlays.diff.a}
          bId={overlays.diff.b}
          selectedFlow={props.openFlow}
          onSetA={(a) => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, a }))}
          onSetB={(b) => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, b }))}
          onClearA={() => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, a: null }))}
          onClearB={() => overlays.diff && dispatchOverlay(openOverlay("diff", { ...overlays.diff, b: null }))}
          onClose={() => close("diff")}
        />
      ) : null}
      {overlays.har ? <HarDrawer query={props.query} ids={overlays.har.ids} onClose={() => close("har")} /> : null}
      {overlays.pendingDelete ? (
        <DeleteSessionDialog
          flow={overlays.pendingDelete}
          busy={props.deleteBusy}
          error={props.deleteError}
          onCancel={() => close("pendingDelete")}
          onConfirm={props.onConfirmDelete}
        />
      ) : null}
      {certPanel ? <CertificatePanel key={certPanel} panel={certPanel} onClose={() => close("certificates")} /> : null}
      {overlays.palette ? (
        <CommandPalette
          actions={paletteCommands(actions, toggleTerm)}
          recent={props.recentActions}
          onRun={props.onRunCommand}
          onClose={() => close("palette")}
        />
      ) : null}
      {overlays.flowMenu ? (
        <ContextMenu
          x={overlays.flowMenu.x}
          y={overlays.flowMenu.y}
          items={flowMenuItems(overlays.flowMenu.flow, actions)}
          onClose={props.onCloseFlowMenu}
        />
      ) : null}
      {overlays.columnMenu ? (
        <ContextMenu
          x={overlays.columnMenu.x}
          y={overlays.columnMenu.y}
          items={columnMenuItems(props.tableView, props.gridWidth, props.onTableView)}
          onClose={() => close("columnMenu")}
          ariaLabel="选择列"
          className="column-menu"
        />
      ) : null}
    </>
  );
}
