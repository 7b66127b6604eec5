// The diff drawer: two flows in slots A and B compared section by section.
import { memo } from "react";
import { ToolDrawer, type Flow } from "../../../lib";
import { capturedData, useToolText } from "../../../i18n";
import { useFlowDetail } from "../../traffic";
import { countChanges, type DiffRow as Row } from "../compareFlows";
import { useComparison } from "../useComparison";
import { cutValueParts } from "../shownValue";
import { RowBlocks } from "./RowBlocks";

// A compared value; one cut to what is shown (compareFlows) ends with the
// count of what it leaves out, in the page's language.
function Value({ text, tx }: { text: string; tx: (text: string) => string }) {
  const cut = cutValueParts(text);
  return cut ? `${cut.start} … ${tx(cut.left)}` : text;
}

export const DiffRow = memo(function DiffRow({ row }: { row: Row }) {
  const tx = useToolText();
  return (
    <div className={`diff-row ${row.status}`}>
      <span className={`diff-chip ${row.status}`}>{row.status.toUpperCase()}</span>
      {row.label ? (
        <code className="diff-label" {...capturedData}>
          {row.label}
        </code>
      ) : null}
      <div className="diff-values" {...(row.status === "same" && row.placeholder ? {} : capturedData)}>
        {row.status === "same" ? (
          <span>
            <Value text={row.value} tx={tx} />
          </span>
        ) : null}
        {row.status === "removed" || row.status === "changed" ? (
          <span className="diff-value-a">
            <Value text={row.a} tx={tx} />
          </span>
        ) : null}
        {row.status === "added" || row.status === "changed" ? (
          <span className="diff-value-b">
            <Value text={row.b} tx={tx} />
          </span>
        ) : null}
      </div>
    </div>
  );
});

const drawRow = (row: Row, index: number) => <DiffRow key={index} row={row} />;

function Slot(props: { letter: "A" | "B"; flow: Flow | null | undefined; onClear: () => void }) {
  const { letter, flow } = props;
  const tx = useToolText();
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
        title={tx(`Clear slot ${letter}`)}
        aria-label={tx(`Clear slot ${letter}`)}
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
  const tx = useToolText();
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
            {tx("Use selected as A")}
          </button>
          <button
            type="button"
            title="Use the selected request as slot B"
            onClick={() => props.onSetB(selectedFlow.id)}
          >
            {tx("Use selected as B")}
          </button>
        </div>
      ) : null}
      {shownA && shownB ? (
        comparison ? (
          <>
            <p className="diff-summary">
              {tx(`${counts.changed} changed · ${counts.added} added · ${counts.removed} removed`)}
            </p>
            <div className="diff-sections">
              {comparison.sections.map((section) => (
                <section key={section.title} className="diff-section">
                  <header>{tx(section.title)}</header>
                  {section.note ? <p className="diff-note">{tx(section.note)}</p> : null}
                  <RowBlocks className="diff-rows" rows={section.rows} row={drawRow} />
                </section>
              ))}
            </div>
          </>
        ) : (
          <p className="diff-summary">{tx("Comparing…")}</p>
        )
      ) : (
        <p className="empty">Set both sides to compare two requests.</p>
      )}
    </ToolDrawer>
  );
}
