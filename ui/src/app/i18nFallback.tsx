import type { ReactNode } from "react";

// Stands in for the interface-language provider until it exists.
export function I18nProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
