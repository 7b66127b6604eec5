// The command palette: every workspace command, ranked by a fuzzy match.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Search } from "lucide-react";
import { rankCommands } from "../paletteRank";

export type PaletteCommand = {
  id: string;
  title: string;
  group: string;
  shortcut?: string;
  hint?: string;
  run: () => void;
};

export type CommandPaletteProps = {
  actions: PaletteCommand[];
  recent: string[];
  onRun: (command: PaletteCommand) => void;
  onClose: () => void;
};

export function CommandPalette({ actions, recent, onRun, onClose }: CommandPaletteProps) {
  const [typed, setTyped] = useState("");
  const [active, setActive] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const ranked = useMemo(() => rankCommands(actions, typed, recent), [actions, typed, recent]);
  const current = ranked[Math.min(active, ranked.length - 1)];

  useEffect(() => {
    inputRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!current) return;
    const row = listRef.current?.querySelector(`[id="palette-${CSS.escape(current.id)}"]`);
    (row as HTMLElement | null)?.scrollIntoView?.({ block: "nearest" });
  }, [current]);

  const run = (command: PaletteCommand | undefined) => {
    if (command && !command.hint) onRun(command);
  };

  const onKeyDown = (event: ReactKeyboardEvent) => {
    let handled = true;
    if (event.key === "ArrowDown") setActive((i) => Math.min(i + 1, Math.max(0, ranked.length - 1)));
    else if (event.key === "ArrowUp") setActive((i) => Math.max(i - 1, 0));
    else if (event.key === "Enter") run(current);
    else if (event.key === "Escape") onClose();
    else handled = false;
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  return (
    <div
      className="palette-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="palette" role="dialog" aria-modal="true" aria-label="Command palette" onKeyDown={onKeyDown}>
        <div className="palette-input">
          <Search size={16} aria-hidden="true" />
          <input
            ref={inputRef}
            value={typed}
            placeholder="Search commands…"
            aria-label="Search commands"
            aria-controls="palette-list"
            aria-activedescendant={current ? `palette-${current.id}` : undefined}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => {
              setTyped(event.target.value);
              setActive(0);
            }}
          />
          <kbd>esc</kbd>
        </div>
        <div className="palette-list" id="palette-list" role="listbox" aria-label="Commands" ref={listRef}>
          {ranked.length === 0 ? <div className="palette-empty">No matching commands</div> : null}
          {ranked.map((command, index) => (
            <button
              type="button"
              key={command.id}
              id={`palette-${command.id}`}
              role="option"
              aria-selected={command === current}
              className={command === current ? "palette-row active" : "palette-row"}
              disabled={!!command.hint}
              onMouseMove={() => setActive(index)}
              onClick={() => run(command)}
            >
              <span className="palette-title">{command.title}</span>
              {recent.includes(command.id) ? <span className="palette-recent">Recent</span> : null}
              {command.hint ? (
                <span className="palette-hint">{command.hint}</span>
              ) : (
                <>
                  <span className="palette-group">{command.group}</span>
                  {command.shortcut ? <kbd>{command.shortcut}</kbd> : null}
                </>
              )}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
