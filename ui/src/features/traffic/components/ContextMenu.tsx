// A positioned menu with one level of submenus, driven by keys or mouse.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { ChevronRight } from "lucide-react";

export type MenuItem = {
  id: string;
  label: string;
  hint?: string;
  shortcut?: string;
  children?: MenuItem[];
  keepOpen?: boolean;
  run?: () => void;
};

export type ContextMenuProps = {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: (refocus: boolean) => void;
  ariaLabel?: string;
  className?: string;
};

const MARGIN = 8;

export function ContextMenu({ x, y, items, onClose, ariaLabel = "Session actions", className }: ContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [active, setActive] = useState(0);
  const [subOpen, setSubOpen] = useState(false);
  const [subActive, setSubActive] = useState(0);
  const [flip, setFlip] = useState(false);
  const [shift, setShift] = useState(0);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });

  useLayoutEffect(() => {
    const el = menuRef.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const left = x + width > window.innerWidth - MARGIN ? Math.max(MARGIN, x - width) : x;
    const top = y + height > window.innerHeight - MARGIN ? Math.max(MARGIN, y - height) : y;
    setPos({ left, top });
  }, [x, y]);

  useEffect(() => {
    if (pos) menuRef.current?.focus();
  }, [pos]);

  useLayoutEffect(() => {
    const el = subRef.current;
    if (!subOpen || !el) return;
    const rect = el.getBoundingClientRect();
    setFlip(rect.right > window.innerWidth - MARGIN);
    const over = rect.bottom - (window.innerHeight - MARGIN);
    setShift(over > 0 ? Math.min(over, Math.max(0, rect.top - MARGIN)) : 0);
  }, [subOpen, active]);

  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) closeRef.current(false);
    };
    const close = () => closeRef.current(false);
    document.addEventListener("mousedown", outside, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
    };
  }, []);

  const openSub = () => {
    setSubOpen(true);
    setSubActive(0);
    setShift(0);
    setFlip(false);
  };

  const runItem = (item: MenuItem | undefined) => {
    if (!item || item.hint || !item.run) return;
    item.run();
    if (!item.keepOpen) onClose(true);
  };

  const children = items[active]?.children;
  const onKeyDown = (event: ReactKeyboardEvent) => {
    const sub = subOpen && children && children.length > 0 ? children : null;
    let handled = true;
    switch (event.key) {
      case "ArrowDown":
        if (sub) setSubActive((i) => Math.min(i + 1, sub.length - 1));
        else {
          setActive((i) => Math.min(i + 1, items.length - 1));
          setSubOpen(false);
        }
        break;
      case "ArrowUp":
        if (sub) setSubActive((i) => Math.max(i - 1, 0));
        else {
          setActive((i) => Math.max(i - 1, 0));
          setSubOpen(false);
        }
        break;
      case "ArrowRight":
        if (children) openSub();
        break;
      case "ArrowLeft":
        setSubOpen(false);
        break;
      case "Enter":
        if (sub) runItem(sub[subActive]);
        else if (children) openSub();
        else runItem(items[active]);
        break;
      case "Escape":
        onClose(true);
        break;
      default:
        handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  const descendant =
    subOpen && children?.[subActive]
      ? `menu-${children[subActive].id}`
      : items[active]
        ? `menu-${items[active].id}`
        : undefined;

  return (
    <div
      ref={menuRef}
      className={className ? `context-menu ${className}` : "context-menu"}
      role="menu"
      aria-label={ariaLabel}
      aria-activedescendant={descendant}
      tabIndex={-1}
      style={
        pos
          ? { position: "fixed", left: pos.left, top: pos.top }
          : // Measured at the window's corner, where nothing squeezes it, so
            // its natural size decides the side it opens to.
            { position: "fixed", left: 0, top: 0, visibility: "hidden" }
      }
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item, index) => (
        <div className="context-item" key={item.id}>
          <button
            type="button"
            id={`menu-${item.id}`}
            role="menuitem"
            className={index === active ? "context-row active" : "context-row"}
            aria-haspopup={item.children ? "menu" : undefined}
            aria-expanded={item.children ? subOpen && index === active : undefined}
            disabled={!!item.hint}
            tabIndex={-1}
            onMouseEnter={() => {
              setActive(index);
              setSubOpen(false);
            }}
            onClick={() => {
              setActive(index);
              if (item.children) openSub();
              else runItem(item);
            }}
          >
            <span className="context-label">{item.label}</span>
            {item.hint ? (
              <small className="bp-hint context-hint">{item.hint}</small>
            ) : item.children ? (
              <ChevronRight className="context-arrow" size={14} />
            ) : item.shortcut ? (
              <kbd>{item.shortcut}</kbd>
            ) : null}
          </button>
          {item.children && subOpen && index === active ? (
            <div
              ref={subRef}
              className={flip ? "context-submenu flip" : "context-submenu"}
              role="menu"
              aria-label={item.label}
              style={{ transform: shift ? `translateY(-${shift}px)` : undefined }}
            >
              {item.children.map((child, childIndex) => (
                <button
                  type="button"
                  key={child.id}
                  id={`menu-${child.id}`}
                  role="menuitem"
                  className={childIndex === subActive ? "context-row active" : "context-row"}
                  disabled={!!child.hint}
                  tabIndex={-1}
                  onMouseEnter={() => setSubActive(childIndex)}
                  onClick={() => runItem(child)}
                >
                  <span className="context-label">{child.label}</span>
                  {child.hint ? <small className="bp-hint context-hint">{child.hint}</small> : null}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ))}
    </div>
  );
}
