// The traffic grid's cells, drawn straight into the grid's DOM rather than by
// React: rows arrive at the top many times a second, and a component per
// cell cost more than the cell itself. A refresh writes only what changed,
// so an unchanged cell causes no style or layout work.
//   PlainCellRenderer   every column but the URL and the rule hits
//   UrlCellRenderer     the URL with its site icon and badges (WS, origin, note)
//   RuleChipsRenderer   up to three rule hit chips and a "+n" chip
//   cellClass(id, flow) the cell's classes (method, status tone, column)
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import type { ICellRendererComp, ICellRendererParams } from "ag-grid-community";
import { StickyNote } from "lucide-react";
import { CAPTURED_DATA_ATTRIBUTE } from "../../../i18n";
import { FaviconTile } from "../../../lib/favicon/faviconTile";
import { type Flow } from "../../../backend";
import {
  contentCategory,
  durationText,
  flowName,
  flowUrl,
  hasNote,
  headerValues,
  hitBadge,
  hitTitle,
  hitTone,
  originLabel,
  protocolLabel,
  sizeText,
  statusTone,
  timeOfDay,
  type TrafficColumnId,
} from "../../../lib";

const NUMERIC = new Set(["seq", "port", "requestSize", "size", "time", "started"]);

export function cellClass(id: TrafficColumnId, flow: Flow | undefined): string {
  if (id === "method") return `method ${(flow?.method ?? "").toLowerCase()}`;
  if (id === "status") return statusTone(flow?.status);
  return NUMERIC.has(id) ? `col-${id} numeric` : `col-${id}`;
}

// A cell of one text: its text, its tooltip, whether it is drawn as a tag
// (method, status) and whether the text is captured data.
type PlainCell = { text: string; title: string; tag: boolean; data: boolean };

const textCell = (text: string, data = false): PlainCell => ({ text, title: text, tag: false, data });

// The cell of every column but the URL and the rule hits; null for those two.
function plainCell(id: TrafficColumnId, flow: Flow): PlainCell | null {
  switch (id) {
    case "seq":
      return textCell(flow.seq ? `#${flow.seq}` : "—");
    case "name":
      return textCell(flowName(flow), true);
    case "path":
      return textCell(flow.path, true);
    case "method":
      return { text: flow.method, title: flow.method, tag: true, data: true };
    case "status":
      return {
        text: flow.status ? String(flow.status) : "…",
        title: flow.status ? `HTTP ${flow.status}` : "Pending",
        tag: true,
        data: false,
      };
    case "protocol":
      return textCell(protocolLabel(flow));
    case "scheme":
      return textCell(flow.scheme || "—", true);
    case "domain":
      return textCell(flow.host, true);
    case "port":
      return textCell(String(flow.port));
    case "type":
      return textCell(contentCategory(flow));
    case "origin":
      return textCell(originLabel(flow) ?? "");
    case "cookie":
      return textCell(headerValues(flow.requestHeaders, "cookie") || "—", true);
    case "setCookie":
      return textCell(headerValues(flow.responseHeaders, "set-cookie") || "—", true);
    case "requestSize":
      return textCell(sizeText(flow.requestSize));
    case "size":
      return textCell(sizeText(flow.responseSize));
    case "time":
      return textCell(durationText(flow.durationMs));
    case "started":
      return textCell(timeOfDay(flow.startedAt));
    case "host":
    case "rules":
      return null;
  }
}

function setText(element: HTMLElement, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

function setTitle(element: HTMLElement, title: string | undefined): void {
  if (title === undefined) {
    if (element.hasAttribute("title")) element.removeAttribute("title");
  } else if (element.title !== title) {
    element.title = title;
  }
}

function markCapturedData(element: HTMLElement, data: boolean): void {
  if (data) {
    if (element.getAttribute(CAPTURED_DATA_ATTRIBUTE) !== "true") element.setAttribute(CAPTURED_DATA_ATTRIBUTE, "true");
  } else if (element.hasAttribute(CAPTURED_DATA_ATTRIBUTE)) {
    element.removeAttribute(CAPTURED_DATA_ATTRIBUTE);
  }
}

function tagged(className: string, text: string, title?: string): HTMLElement {
  const element = document.createElement("i");
  element.className = className;
  element.textContent = text;
  setTitle(element, title);
  return element;
}

export class PlainCellRenderer implements ICellRendererComp<Flow> {
  private readonly span = document.createElement("span");

  init(params: ICellRendererParams<Flow>): void {
    this.refresh(params);
  }

  getGui(): HTMLElement {
    return this.span;
  }

  refresh(params: ICellRendererParams<Flow>): boolean {
    const id = params.column?.getColId() as TrafficColumnId | undefined;
    const cell = id && params.data ? plainCell(id, params.data) : null;
    const span = this.span;
    const className = cell?.tag ? "cell-tag" : "traffic-cell-text";
    if (span.className !== className) span.className = className;
    setTitle(span, cell?.title ?? "");
    markCapturedData(span, cell?.data ?? false);
    setText(span, cell?.text ?? "");
    return true;
  }
}

// The note badge's icon, drawn by React once and copied into every badge.
let noteIcon: Element | null = null;
function noteIconCopy(): Node {
  if (!noteIcon) {
    const box = document.createElement("span");
    const root = createRoot(box);
    flushSync(() => root.render(<StickyNote size={12} aria-hidden="true" />));
    noteIcon = box.firstElementChild;
    root.unmount();
  }
  return noteIcon ? noteIcon.cloneNode(true) : document.createTextNode("");
}

// The badges after the URL, and a text that changes whenever they do.
function badgesOf(flow: Flow): { key: string; make: () => HTMLElement[] } {
  const passthrough = flow.origin === "passthrough";
  const note = hasNote(flow);
  const key = [
    flow.websocket ? "ws" : "",
    flow.origin ?? "",
    passthrough ? (flow.error ?? "") : "",
    note ? `note:${flow.comment ?? ""}` : "",
  ].join("\u0000");
  const make = () => {
    const badges: HTMLElement[] = [];
    if (flow.websocket) badges.push(tagged("ws-badge", "WS"));
    if (flow.origin === "replay") badges.push(tagged("replay-badge", "REPLAY"));
    if (flow.origin === "compose") badges.push(tagged("compose-badge", "COMPOSE"));
    if (flow.origin === "import") badges.push(tagged("import-badge", "HAR"));
    if (passthrough) badges.push(tagged("passthrough-badge", "未解密", flow.error || "CONNECT 直通，未解密"));
    if (note) {
      const badge = document.createElement("i");
      badge.className = "note-badge";
      badge.setAttribute("aria-label", `Note: ${flow.comment ?? ""}`);
      const span = document.createElement("span");
      setTitle(span, flow.comment);
      markCapturedData(span, true);
      span.append(noteIconCopy());
      badge.append(span);
      badges.push(badge);
    }
    return badges;
  };
  return { key, make };
}

export class UrlCellRenderer implements ICellRendererComp<Flow> {
  private readonly box = document.createElement("span");
  private readonly favicon = new FaviconTile();
  private readonly url = document.createElement("b");
  private badges: HTMLElement[] = [];
  private badgeKey = "";

  init(params: ICellRendererParams<Flow>): void {
    this.box.className = "path";
    markCapturedData(this.url, true);
    this.box.append(this.favicon.element, this.url);
    this.refresh(params);
  }

  getGui(): HTMLElement {
    return this.box;
  }

  refresh(params: ICellRendererParams<Flow>): boolean {
    const flow = params.data;
    this.box.hidden = !flow;
    if (!flow) return true;
    this.favicon.show(flow.host);
    const url = flowUrl(flow);
    setTitle(this.url, url);
    setText(this.url, url);
    const badges = badgesOf(flow);
    if (badges.key !== this.badgeKey) {
      this.badgeKey = badges.key;
      for (const badge of this.badges) badge.remove();
      this.badges = badges.make();
      this.box.append(...this.badges);
    }
    return true;
  }

  destroy(): void {
    this.favicon.dispose();
  }
}

export class RuleChipsRenderer implements ICellRendererComp<Flow> {
  private readonly box = document.createElement("span");
  private chipKey: string | null = null;

  init(params: ICellRendererParams<Flow>): void {
    this.box.className = "rule-chips";
    this.refresh(params);
  }

  getGui(): HTMLElement {
    return this.box;
  }

  refresh(params: ICellRendererParams<Flow>): boolean {
    const hits = params.data?.ruleHits ?? [];
    const key = JSON.stringify(hits);
    if (key === this.chipKey) return true;
    this.chipKey = key;
    const chips = hits
      .slice(0, 3)
      .map((hit) => tagged(`rule-chip ${hitTone(hit.action)}`, hitBadge(hit.action), hitTitle(hit)));
    if (hits.length > 3) chips.push(tagged("rule-chip neutral", `+${hits.length - 3}`, hits.map(hitTitle).join("\n")));
    this.box.replaceChildren(...chips);
    return true;
  }
}
