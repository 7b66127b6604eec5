// The inspector while no flow is open.
import { Braces } from "lucide-react";
import { PanelShownGlyph, useI18n } from "./deps";

export function EmptyInspector({ onCollapse }: { onCollapse: () => void }) {
  const { t, localized } = useI18n();
  return (
    <aside className="detail detail-empty">
      <div className="detail-head" data-drag-region="">
        <b data-localized={localized}>{t("inspector")}</b>
        <button
          type="button"
          className="icon pane-toggle"
          title={t("collapseInspector")}
          onClick={onCollapse}
          data-localized={localized}
        >
          <PanelShownGlyph mirrored />
        </button>
      </div>
      <div className="inspector-empty">
        <Braces size={26} aria-hidden="true" />
        <b>Select a request</b>
        <p>Inspect headers, bodies, timing, and response details here.</p>
        <small>↑↓ Navigate · ⏎ Open · esc Close</small>
      </div>
    </aside>
  );
}
