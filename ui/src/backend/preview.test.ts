import { describe, expect, it } from "vitest";
import { createBackend, PREVIEW_TEXTS, type Backend } from "./client";
import { PreviewState } from "./previewState";
import { largePreviewBody, previewFlows, PREVIEW_HOSTS } from "./previewData";

const preview = () => createBackend(null, new PreviewState(1_000_000));

async function ids(backend: Backend, query: string) {
  const list = await backend.flowSummaries(query);
  return list.flows.map((f) => f.id);
}

describe("preview data", () => {
  it("has the seven samples in list order, each on its own host", () => {
    const flows = previewFlows(1_000_000);
    expect(flows.map((f) => f.id)).toEqual([
      "welcome",
      "websocket-preview",
      "passthrough-preview",
      "graphql-preview",
      "large-preview",
      "binary-preview",
      "scalar-preview",
    ]);
    expect(new Set(flows.map((f) => f.host)).size).toBe(7);
    expect(flows[0].startedAt).toBe(1_000_000 - 2410);
  });

  it("holds a large body of 148,993 characters as the large sample's size", () => {
    const large = previewFlows(0)[4];
    expect(largePreviewBody()).toHaveLength(148_993);
    expect(large.responseSize).toBe(148_993);
  });

  it("repeats the passthrough host in its Host header and client SNI", () => {
    const tunnel = previewFlows(0)[2];
    expect(tunnel.requestHeaders).toEqual([["host", `${PREVIEW_HOSTS.passthrough}:443`]]);
    expect(tunnel.clientSni).toBe(PREVIEW_HOSTS.passthrough);
  });

  it.each([
    ["is:passthrough", ["passthrough-preview"]],
    ["protocol:ws", ["websocket-preview"]],
    ["size:>100kb", ["large-preview"]],
    ["is:flagged", ["welcome", "websocket-preview"]],
    ["is:noted", ["welcome", "websocket-preview"]],
    ["is:error", ["passthrough-preview"]],
    ["body:42", ["large-preview", "scalar-preview"]],
    ["status:5xx", []],
  ])("the query %s keeps %j", async (query, expected) => {
    expect(await ids(preview(), query)).toEqual(expected);
  });

  it("keeps every sample and reports the bad token of size:big", async () => {
    const list = await preview().flowSummaries("size:big");
    expect(list.flows).toHaveLength(7);
    expect(list.errors).toHaveLength(1);
    expect(list.errors[0][0]).toBe("size:big");
  });
});

describe("backend in preview mode", () => {
  it("counts the samples, and clearing leaves them", async () => {
    const backend = preview();
    expect(await backend.status()).toEqual({ running: false, host: "0.0.0.0", port: 9090, captured: 7 });
    await backend.deleteFlow("welcome");
    expect((await backend.status()).captured).toBe(6);
    await backend.clear();
    expect((await backend.status()).captured).toBe(6);
  });

  it("starts and stops the preview proxy", async () => {
    const backend = preview();
    await backend.start(9090);
    expect((await backend.status()).running).toBe(true);
    await backend.stop();
    expect((await backend.status()).running).toBe(false);
  });

  it("refuses to delete an unknown flow and changes nothing", async () => {
    const backend = preview();
    const error = await backend.deleteFlow("nope").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(String(error)).toBe("Error: flow nope not found");
    expect((await backend.status()).captured).toBe(7);
  });

  it("deletes the WebSocket sample with its messages", async () => {
    const backend = preview();
    expect((await backend.websocketMessages("websocket-preview")).map((m) => m.id)).toEqual([
      "ws-preview-1",
      "ws-preview-2",
    ]);
    await backend.deleteFlow("websocket-preview");
    expect(await backend.websocketMessages("websocket-preview")).toEqual([]);
  });

  it.each([
    ["  red  ", "", "red", undefined],
    ["", "kept note", undefined, "kept note"],
    ["   ", "x", undefined, "x"],
    [null, undefined, undefined, undefined],
  ])("setFlowMeta with flag %j and comment %j stores %j and %j", async (flag, comment, storedFlag, storedComment) => {
    const backend = preview();
    await backend.setFlowMeta("welcome", flag, comment);
    const flow = await backend.flowDetail("welcome");
    expect(flow?.flag).toBe(storedFlag);
    expect(flow?.comment).toBe(storedComment);
  });

  it.each([
    ["welcome", "Red", 'Error: unknown flag "Red"; expected one of red, orange, yellow, green, blue, purple, gray'],
    ["nope", "red", 'Error: unknown flow "nope"'],
  ])("setFlowMeta of %s with %s is refused", async (id, flag, text) => {
    const error = await preview()
      .setFlowMeta(id, flag, "")
      .catch((e: unknown) => e);
    expect(String(error)).toBe(text);
  });

  it("moves a saved rule to the end and deletes by id", async () => {
    const backend = preview();
    const rule = (id: string, name = id) => ({
      id,
      name,
      kind: "block" as const,
      pattern: "*",
      target: "",
      enabled: true,
    });
    await backend.saveRule(rule("a"));
    await backend.saveRule(rule("b"));
    await backend.saveRule(rule("a", "renamed"));
    expect((await backend.rules()).map((r) => r.name)).toEqual(["b", "renamed"]);
    await backend.deleteRule("b");
    expect((await backend.rules()).map((r) => r.id)).toEqual(["a"]);
  });

  it.each([
    ["systemProxyHelperStatus", (b: Backend) => b.systemProxyHelperStatus(), PREVIEW_TEXTS.helperDesktopOnly],
    ["openSystemProxyHelperSettings", (b: Backend) => b.openSystemProxyHelperSettings(), "系统代理助手仅支持桌面应用"],
    ["parseSse", (b: Backend) => b.parseSse("welcome"), "SSE parsing needs the desktop runtime"],
    [
      "compose",
      (b: Backend) => b.compose({ method: "GET", url: "x", headers: [] }),
      "Compose needs the desktop runtime",
    ],
    ["breakpoint", (b: Backend) => b.breakpoint("bp"), "Breakpoint editing needs the desktop runtime"],
    ["applyBreakpoint", (b: Backend) => b.applyBreakpoint("bp", {}), "Breakpoint editing needs the desktop runtime"],
    ["continueBreakpoint", (b: Backend) => b.continueBreakpoint("bp"), "Breakpoint editing needs the desktop runtime"],
    ["abortBreakpoint", (b: Backend) => b.abortBreakpoint("bp"), "Breakpoint editing needs the desktop runtime"],
    ["importHar", (b: Backend) => b.importHar("/a.har"), "HAR import needs the desktop runtime"],
    ["exportHar", (b: Backend) => b.exportHar("/a.har", ""), "HAR export needs the desktop runtime"],
    ["exportHarIds", (b: Backend) => b.exportHarIds("/a.har", []), "HAR export needs the desktop runtime"],
    [
      "exportWsMessages",
      (b: Backend) => b.exportWsMessages("/a.json", "x"),
      "WebSocket message export needs the desktop runtime",
    ],
    [
      "sendTelemetry",
      (b: Backend) => b.sendTelemetry("k", "id", "app_started", {}),
      "Telemetry is only available in the desktop app",
    ],
  ])("%s refuses with its fixed message", async (_name, run, text) => {
    const error = await run(preview()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(text);
  });

  it.each([
    [
      "certificateStatus",
      (b: Backend) => b.certificateStatus(),
      {
        exists: true,
        trustedOnMac: false,
        certificatePath: "~/Library/Application Support/brelvo/certificates/brelvo-ca.pem",
        commonName: "Brelvo Root CA",
      },
    ],
    [
      "installCertificateOnMac",
      (b: Backend) => b.installCertificateOnMac(),
      { exists: true, trustedOnMac: true, certificatePath: "Preview certificate", commonName: "Brelvo Root CA" },
    ],
    ["exportCertificate", (b: Backend) => b.exportCertificate("/Users/me/Desktop"), "/Users/me/Desktop/brelvo-ca.pem"],
    ["noCachingConfig", (b: Backend) => b.noCachingConfig(), { enabled: false, mode: "all", domains: [] }],
    ["passthrough", (b: Backend) => b.passthrough(), { enabled: false, domains: [] }],
    [
      "diagnosticLogStatus",
      (b: Backend) => b.diagnosticLogStatus(),
      {
        directory: "Preview mode",
        currentFile: "",
        totalBytes: 0,
        fileCount: 0,
        retentionFiles: 5,
        maxFileBytes: 5242880,
      },
    ],
    [
      "databaseStats",
      (b: Backend) => b.databaseStats(),
      { pageSize: 4096, pageCount: 0, freelistCount: 0, fileBytes: 0, reclaimableBytes: 0 },
    ],
    [
      "compactDatabase",
      (b: Backend) => b.compactDatabase(),
      { pageSize: 4096, pageCount: 0, freelistCount: 0, fileBytes: 0, reclaimableBytes: 0 },
    ],
    ["clientApps", (b: Backend) => b.clientApps(["c1"]), {}],
    ["breakpoints", (b: Backend) => b.breakpoints(), []],
    ["diagnosticLogTail", (b: Backend) => b.diagnosticLogTail(), []],
    ["flowDetail of an unknown id", (b: Backend) => b.flowDetail("nope"), null],
    ["autoSystemProxy without storage", (b: Backend) => b.autoSystemProxy(), false],
    ["setWindowBackground", (b: Backend) => b.setWindowBackground([0, 0, 0, 255]), null],
    ["repeat", (b: Backend) => b.repeat("welcome"), null],
  ])("%s answers from preview", async (_name, run, expected) => {
    expect(await run(preview())).toEqual(expected);
  });
});
