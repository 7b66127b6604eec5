// Which window the page is in, from its own address.

/** The value of ?window=; null (the main window) when absent or empty. */
export function readWindowKind(search: string): string | null {
  const kind = new URLSearchParams(search).get("window");
  return kind ? kind : null;
}

/** Marks an auxiliary window's document so the style sheet can lay it out. */
export function markAuxWindow(root: HTMLElement, kind: string | null): void {
  if (kind) root.setAttribute("data-aux-window", kind);
  else root.removeAttribute("data-aux-window");
}
