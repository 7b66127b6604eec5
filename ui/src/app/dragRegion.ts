import { appWindow } from "../shell";

const CONTROLS = "button, input, a, select, textarea";

/**
 * A press of the primary button inside a [data-drag-region], outside its
 * controls, moves the window. Returns the function that removes the listener.
 */
export function installDragRegions(
  doc: Document,
  startDragging: () => Promise<void> = () => appWindow.startDragging(),
): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (!target.closest("[data-drag-region]")) return;
    if (target.closest(CONTROLS)) return;
    event.preventDefault();
    void startDragging().catch(() => {});
  };
  doc.addEventListener("mousedown", onMouseDown);
  return () => doc.removeEventListener("mousedown", onMouseDown);
}
