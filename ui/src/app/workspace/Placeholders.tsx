// Stand-in panels for the views the workspace opens but that come later
// (tool drawers, certificate panel): each names itself.
import { useEffect, useRef } from "react";
import { X } from "lucide-react";

// A tool drawer that is not built yet: its frame, title and close button.
export function PlaceholderDrawer(props: {
  name: string;
  closeLabel?: string;
  onClose: () => void;
  children?: React.ReactNode;
}) {
  const { name, onClose, children } = props;
  const closeLabel = props.closeLabel ?? `Close ${name}`;
  const panelRef = useRef<HTMLElement>(null);
  useEffect(() => panelRef.current?.focus(), []);
  return (
    <div className="drawer-scrim scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside
        ref={panelRef}
        className="drawer placeholder-panel"
        role="dialog"
        aria-label={name}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <header className="drawer-head">
          <h2>{name}</h2>
          <button type="button" className="icon" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <X size={14} />
          </button>
        </header>
        {children}
      </aside>
    </div>
  );
}
