// Where the navigation keys move the selection in the grid's display order.

export const NAVIGATION_KEYS = ["ArrowDown", "ArrowUp", "Home", "End", "PageUp", "PageDown"] as const;

export function isNavigationKey(key: string): boolean {
  return (NAVIGATION_KEYS as readonly string[]).includes(key);
}

// The id to select, or null when the list is empty or the key is not ours.
export function navigate(
  key: string,
  order: readonly string[],
  selectedId: string | null,
  pageSize: number,
): string | null {
  if (order.length === 0) return null;
  const last = order.length - 1;
  const at = selectedId === null ? -1 : order.indexOf(selectedId);
  const none = at < 0;
  let next: number;
  switch (key) {
    case "ArrowDown":
      next = none ? 0 : Math.min(at + 1, last);
      break;
    case "ArrowUp":
      next = none ? last : Math.max(at - 1, 0);
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = last;
      break;
    case "PageUp":
      next = none ? 0 : Math.max(at - pageSize, 0);
      break;
    case "PageDown":
      next = none ? last : Math.min(at + pageSize, last);
      break;
    default:
      return null;
  }
  return order[next];
}
