// How many characters fit in one line of a windowed text when the wrap
// preference is on: the rows of such a text are cut at that width, so long
// lines wrap there as they would in a whole text. Null while wrapping is off
// or nothing is measured yet.
import { useEffect, useState, useSyncExternalStore, type RefObject } from "react";

const WRAP_ATTRIBUTE = "data-brelvo-wrap";

function subscribeWrap(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: [WRAP_ATTRIBUTE] });
  return () => observer.disconnect();
}

const wrapOn = () => document.documentElement.getAttribute(WRAP_ATTRIBUTE) !== "false";

/** Whether the document's wrap preference is on now (it is unless set to false). */
export function useWrapPreference(): boolean {
  return useSyncExternalStore(subscribeWrap, wrapOn, () => true);
}

// The width of one character in the block's font, from a probe of many.
function charWidth(block: HTMLElement): number {
  const probe = document.createElement("span");
  probe.textContent = "0".repeat(64);
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  block.appendChild(probe);
  const width = probe.getBoundingClientRect().width / 64;
  probe.remove();
  return width;
}

/** Characters per line of the windowed text block inside `box`, while `active`. */
export function useWrapColumns(box: RefObject<HTMLElement | null>, active: boolean): number | null {
  const wrap = useWrapPreference();
  const [columns, setColumns] = useState<number | null>(null);
  const on = wrap && active;
  useEffect(() => {
    const block = on ? box.current?.querySelector<HTMLElement>(".virtual-rows") : null;
    if (!block || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const style = getComputedStyle(block);
      const inner = block.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const width = charWidth(block);
      if (width > 0 && inner > 0) setColumns(Math.max(8, Math.floor(inner / width)));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(block);
    return () => observer.disconnect();
  }, [box, on]);
  return on ? columns : null;
}
