import { describe, expect, it, vi } from "vitest";
import { rankCommands, toggleTerm } from "../../features/palette";
import {
  columnMenuItems,
  flowMenuItems,
  menuEventAction,
  paletteCommands,
  type WorkspaceActions,
} from "./workspaceMenus";
import { defaultTableView, type Flow } from "./deps";
import { makeFlow } from "../../lib/testing/makeFlow";

const flow = makeFlow({
  id: "f1",
  method: "GET",
  scheme: "http",
  host: "127.0.0.1",
  port: 8080,
  path: "/json?q=1",
  requestHeaders: [],
}) as Flow;

function actions(over: Partial<WorkspaceActions> = {}): WorkspaceActions {
  const none = () => Promise.resolve();
  return {
    running: true,
    selected: null,
    selectedId: null,
    rowCount: 1,
    sidebarHidden: false,
    inspectorCollapsed: true,
    query: "",
    runBackendAction: (action) => void action(),
    startCapture: none,
    stopCapture: none,
    restoreSystemProxy: none,
    clearTraffic: none,
    repeat: none,
    refetchStatus: none,
    refetchFlows: none,
    trackFeature: vi.fn(),
    openSettings: vi.fn(),
    openPalette: vi.fn(),
    openRules: vi.fn(),
    openCompose: vi.fn(),
    openHar: vi.fn(),
    openDiff: vi.fn(),
    openCertificates: vi.fn(),
    toggleSidebar: vi.fn(),
    setInspectorCollapsed: vi.fn(),
    focusSearch: vi.fn(),
    setQuery: vi.fn(),
    clearSelection: vi.fn(),
    copy: vi.fn(),
    draftRule: vi.fn(),
    askDelete: vi.fn(),
    ...over,
  };
}

describe("paletteCommands", () => {
  it("ranks cap over the whole command list", () => {
    const ranked = rankCommands(paletteCommands(actions(), toggleTerm), "cap", []);
    expect(ranked.slice(0, 3).map((c) => c.title)).toEqual([
      "Stop Capture",
      "Start Capture",
      "Copy Selected Request as Python (requests)",
    ]);
  });

  it.each([
    [true, "capture-start", "Capture is already running"],
    [false, "capture-stop", "Capture is not running"],
  ])("running %s disables %s with its reason", (running, id, hint) => {
    const command = paletteCommands(actions({ running }), toggleTerm).find((c) => c.id === id);
    expect(command?.hint).toBe(hint);
  });

  it("asks for a selection and refuses code export of a WebSocket flow", () => {
    const none = paletteCommands(actions(), toggleTerm);
    expect(none.find((c) => c.id === "copy-selected-curl")?.hint).toBe("Select a request first");
    const ws = paletteCommands(actions({ selected: { ...flow, websocket: true } }), toggleTerm);
    expect(ws.find((c) => c.id === "copy-selected-curl")?.hint).toBe("WebSocket sessions cannot be exported as code");
  });

  it("names the rule drafts by kind", () => {
    const ids = paletteCommands(actions(), toggleTerm).filter((c) => c.id.startsWith("rule-from-selected-"));
    expect(ids).toHaveLength(9);
    expect(ids[4].title).toBe("Create Mock Response Rule from This Request");
  });
});

describe("flowMenuItems", () => {
  it("copies the cURL export", () => {
    const a = actions();
    flowMenuItems(flow, a)
      .find((i) => i.id === "copy-curl")
      ?.run?.();
    expect(a.copy).toHaveBeenCalledWith("curl -X 'GET' 'http://127.0.0.1:8080/json?q=1'");
  });

  it("offers Compare only against another selected flow", () => {
    expect(flowMenuItems(flow, actions({ selectedId: "f1" })).find((i) => i.id === "diff")?.hint).toBe(
      "Select another request to compare first",
    );
    expect(flowMenuItems(flow, actions({ selectedId: "f2" })).find((i) => i.id === "diff")?.hint).toBeUndefined();
  });
});

describe("columnMenuItems", () => {
  it("marks shown, hidden and width-hidden columns", () => {
    const items = columnMenuItems(defaultTableView(), 900, () => {});
    const label = (id: string) => items.find((i) => i.id === `column-${id}`)?.label;
    expect(label("port")).toBe("\u3000 端口");
    expect(label("protocol")).toBe("✓ 协议");
    expect(label("scheme")).toBe("✓ URL 协议（当前宽度自动隐藏）");
    expect(items.find((i) => i.id === "column-host")?.hint).toBe("网址列始终显示");
    expect(items.at(-1)?.label).toBe("重置列");
  });

  it("shows a hidden column when chosen", () => {
    const onView = vi.fn();
    columnMenuItems(defaultTableView(), 1400, onView)
      .find((i) => i.id === "column-port")
      ?.run?.();
    expect(onView.mock.calls[0][0].hidden).not.toContain("port");
  });
});

describe("menuEventAction", () => {
  it.each([
    ["capture-start", true, false],
    ["capture-start", false, true],
    ["capture-stop", true, true],
    ["capture-stop", false, false],
    ["check-for-updates", false, false],
    ["no-such-item", true, false],
  ])("%s while running %s applies: %s", (id, running, applies) => {
    expect(menuEventAction(id, actions({ running })) !== null).toBe(applies);
  });

  it("clears traffic and the selection, then reads the flows again", async () => {
    const order: string[] = [];
    const a = actions({
      clearTraffic: async () => void order.push("clear"),
      clearSelection: () => void order.push("deselect"),
      refetchFlows: async () => void order.push("refetch"),
    });
    await menuEventAction("clear-traffic", a)?.();
    expect(order).toEqual(["clear", "deselect", "refetch"]);
  });

  it("opens the HAR drawer without ids and compose with an empty request", () => {
    const a = actions();
    menuEventAction("open-har", a)?.();
    menuEventAction("open-compose", a)?.();
    expect(a.openHar).toHaveBeenCalledWith(null);
    expect(a.openCompose).toHaveBeenCalledWith({ method: "GET", url: "", headers: [], body: "" });
  });
});
