// The workspace's own local-storage values; a refusing storage never fails a view.

export const SIDEBAR_KEY = "brelvo-sidebar-width";
export const INSPECTOR_KEY = "brelvo-inspector-width";
export const COLLAPSED_KEY = "brelvo-detail-collapsed";
export const FAVORITES_KEY = "brelvo-favorites";
export const CONFIGURE_KEY = "brelvo-configure-system-proxy";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage refused: the value lasts for this page only.
  }
}
