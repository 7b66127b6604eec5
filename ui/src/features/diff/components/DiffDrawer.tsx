// The diff drawer: two flows in slots A and B compared section by section.
import { ToolDrawer, type Flow } from "../../../lib";
import { capturedData } from "../../../i18n";
import { useFlowDetail } from "../../traffic";
import { countChanges, type DiffRow as Row } from "../compareFlows";
import { useComparison } from "../useComparison";

export function DiffRow({ row }: { row: Row }) {
  return (
    <div className={`diff-row ${row.status}`}>
      <span className={`diff-chip ${row.status}`}>{row.status.toUpperCase()}</span>
      {row.label ? <code className="diff-label">{row.label}</code> : null}
      <div className="diff-values">
        {row.status === "same" ? <span>{row.value}</span> : null}
        {row.status === "removed" || row.status === "changed" ? <span className="diff-value-a">{row.a}</span> : null}
        {row.status === "added" || row.status === "changed" ? <span className="diff-value-b">{row.b}</span> : null}
      </div>
    </div>
  );
}

function Slot(props: { letter: "A" | "B"; flow: Flow | null | undefined; onClear: () => void }) {
  const { letter, flow } = props;
  return (
    <div className="diff-slot">
      <small>{letter}</small>
      {flow ? (
        <span className="diff-slot-flow" {...capturedData}>
          <b>{flow.method}</b> {`${flow.host}${flow.path}`}
        </span>
      ) : (
        <span className="empty">Pick a flow</span>
      )}
      <button
        type="button"
        className="diff-clear"
        title={`Clear slot ${letter}`}
        aria-label={`Clear slot ${letter}`}
        disabled={!flow}
        onClick={props.onClear}
      >
        Clear
      </button>
    </div>
  );
}

export interface DiffDrawerProps {
  aId: string | null;
  bId: string | null;
  selectedFlow?: Flow | null;
  onSetA: (id: string) => void;
  onSetB: (id: string) => void;
  onClearA: () => void;
  onClearB: () => void;
  onClose: () => void;
}

export function DiffDrawer(props: DiffDrawerProps) {
  const a = useFlowDetail(props.aId).data;
  const b = useFlowDetail(props.bId).data;
  const shownA = props.aId ? a : null;
  const shownB = props.bId ? b : null;
  const comparison = useComparison(shownA, shownB);
  const counts = countChanges(comparison);
  const { selectedFlow } = props;
  return (
    <ToolDrawer
      title="Diff"
      closeLabel="Close diff"
      onClose={props.onClose}
      className="diff-drawer"
      scrimClassName="diff-scrim"
    >
      <div className="diff-slots">
        <Slot letter="A" flow={shownA} onClear={props.onClearA} />
        <Slot letter="B" flow={shownB} onClear={props.onClearB} />
      </div>
      {selectedFlow ? (
        <div className="diff-pick">
          <button
            type="button"
            title="Use the selected request as slot A"
            onClick={() => props.onSetA(selectedFlow.id)}
          >
            Use selected as A
          </button>
          <button
            type="button"
            title="Use the selected request as slot B"
            onClick={() => props.onSetB(selectedFlow.id)}
          >
            Use selected as B
          </button>
        </div>
      ) : null}
      {shownA && shownB ? (
        comparison ? (
          <>
            <p className="diff-summary">{`${counts.changed} changed · ${counts.added} added · ${counts.removed} removed`}</p>
            <div className="diff-sections">
              {comparison.sections.map((section) => (
                <section key={section.title} className="diff-section">
                  <header>{section.title}</header>
                  {section.note ? <p className="diff-note">{section.note}</p> : null}
                  <div className="diff-rows">
                    {section.rows.map((row, index) => (
                      <DiffRow key={`${section.title}:${index}`} row={row} />
                    ))}
                  </div>
                </section>
              ))}
            </div>
          </>
        ) : (
          <p className="diff-summary">Comparing…</p>
        )
      ) : (
        <p className="empty">Set both sides to compare two requests.</p>
      )}
    </ToolDrawer>
  );
}
