// The page's start: which window it is, the page-wide services, and the
// root view of that window.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { initAnalytics, trackError } from "../backend";
import { MainWorkspace } from "./workspace/MainWorkspace";
import { I18nProvider } from "../i18n";
import { AuxWindowRoot } from "./AuxWindowRoot";
import { installDragRegions } from "./dragRegion";
import { createQueryClient } from "./queryClient";
import { markAuxWindow, readWindowKind } from "./windowKind";

export function startPage(doc: Document = document, search: string = window.location.search): void {
  const kind = readWindowKind(search);
  const queryClient = createQueryClient();
  initAnalytics(kind === null);
  markAuxWindow(doc.documentElement, kind);
  installDragRegions(doc);
  const rootElement = doc.getElementById("root");
  if (!rootElement) {
    trackError("ui-root", new Error("Root element not found"), { result: "crash" });
    return;
  }
  createRoot(rootElement).render(
    <StrictMode>
      <I18nProvider>
        <QueryClientProvider client={queryClient}>
          {kind === null ? <MainWorkspace /> : <AuxWindowRoot kind={kind} />}
        </QueryClientProvider>
      </I18nProvider>
    </StrictMode>,
  );
}
