// The frame every tool drawer shares (rules, HAR, compose, diff): a scrim
// holding a side panel whose head shows "TRAFFIC TOOLS", the title and the
// window-style close row. Escape inside the overlay stops there and closes
// it; clicking the scrim does nothing.
import { X } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import "./toolDrawer.css";

export interface WindowControlsProps {
  onClose: () => void;
  /** Accessible label and tooltip of the close button. */
  label: string;
}

export function WindowControls({ onClose, label }: WindowControlsProps) {
  return (
    <div className="mac-window-controls">
      <button type="button" className="mac-window-close" aria-label={label} title={label} onClick={onClose}>
        <X size={8} strokeWidth={3} aria-hidden="true" />
      </button>
      <span className="mac-window-minimize" aria-hidden="true" />
      <span className="mac-window-zoom" aria-hidden="true" />
    </div>
  );
}

export interface ToolDrawerProps {
  title: string;
  closeLabel: string;
  onClose: () => void;
  className?: string;
  scrimClassName?: string;
  children?: ReactNode;
}

export function ToolDrawer({
  title,
  closeLabel,
  onClose,
  className = "",
  scrimClassName = "",
  children,
}: ToolDrawerProps) {
  const panelRef = useRef<HTMLElement>(null);
  useEffect(() => panelRef.current?.focus(), []);
  return (
    <div
      className={`drawer-scrim scrim ${scrimClassName}`.trim()}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        onClose();
      }}
    >
      <aside ref={panelRef} className={`drawer ${className}`.trim()} role="dialog" aria-label={title} tabIndex={-1}>
        <header className="drawer-head tool-drawer-head">
          <WindowControls onClose={onClose} label={closeLabel} />
          <div>
            <small>TRAFFIC TOOLS</small>
            <h2>{title}</h2>
          </div>
        </header>
        {children}
      </aside>
    </div>
  );
}
