import { describe, expect, it } from "vitest";
import { createBackend, type Backend, type BackendTransport } from "./client";
import type { InvokeOptions } from "../shell";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
  options?: InvokeOptions;
}

function recording(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const sent: Sent[] = [];
  const backgrounds: unknown[] = [];
  const transport: BackendTransport = {
    invoke: <T>(cmd: string, args: Record<string, unknown>, options?: InvokeOptions) => {
      sent.push({ cmd, args, ...(options ? { options } : {}) });
      return answer(cmd) as Promise<T>;
    },
    setWindowBackground: (value) => {
      backgrounds.push(value);
      return Promise.resolve();
    },
  };
  return { backend: createBackend(transport), sent, backgrounds };
}

const rule = { id: "r1", name: "Block ads", kind: "block", pattern: "*ads*", target: "", enabled: true } as const;
const edit = { body: "{}" };
const request = { method: "GET", url: "https://a.example/", headers: [] as [string, string][] };
const cfg = { enabled: true, mode: "only" as const, domains: ["a.example"] };

// Method call, command, argument object.
const table: [string, (b: Backend) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["status", (b) => b.status(), "proxy_status", {}],
  ["start", (b) => b.start(9090), "start_proxy", { port: 9090 }],
  ["stop", (b) => b.stop(), "stop_proxy", {}],
  ["systemProxyHelperStatus", (b) => b.systemProxyHelperStatus(), "system_proxy_helper_status", {}],
  ["openSystemProxyHelperSettings", (b) => b.openSystemProxyHelperSettings(), "open_system_proxy_helper_settings", {}],
  ["enableSystemProxy", (b) => b.enableSystemProxy(), "enable_system_proxy", {}],
  ["restoreSystemProxy", (b) => b.restoreSystemProxy(), "restore_system_proxy", {}],
  ["autoSystemProxy", (b) => b.autoSystemProxy(), "get_auto_system_proxy", {}],
  ["setAutoSystemProxy", (b) => b.setAutoSystemProxy(true), "set_auto_system_proxy", { enabled: true }],
  ["flows", (b) => b.flows("host:a"), "list_flows", { query: "host:a" }],
  ["flowSummaries", (b) => b.flowSummaries(""), "list_flow_summaries", { query: "" }],
  ["flowDetail", (b) => b.flowDetail("f1"), "get_flow", { id: "f1" }],
  ["websocketMessages", (b) => b.websocketMessages("f1"), "list_websocket_messages", { flowId: "f1" }],
  ["parseSse", (b) => b.parseSse("f1"), "parse_sse", { flowId: "f1" }],
  ["clear", (b) => b.clear(), "clear_flows", {}],
  ["deleteFlow", (b) => b.deleteFlow("f1"), "delete_flow", { id: "f1" }],
  [
    "setFlowMeta",
    (b) => b.setFlowMeta("f1", "red", "note"),
    "set_flow_meta",
    { id: "f1", flag: "red", comment: "note" },
  ],
  [
    "setFlowMeta null flag",
    (b) => b.setFlowMeta("f1", null, ""),
    "set_flow_meta",
    { id: "f1", flag: null, comment: "" },
  ],
  ["repeat", (b) => b.repeat("f1"), "repeat_flow", { id: "f1" }],
  ["compose", (b) => b.compose(request), "compose_request", { request }],
  ["clientApps", (b) => b.clientApps(["c1", "c2"]), "list_client_apps", { ids: ["c1", "c2"] }],
  ["rules", (b) => b.rules(), "list_rules", {}],
  ["saveRule", (b) => b.saveRule(rule), "save_rule", { rule }],
  ["deleteRule", (b) => b.deleteRule("r1"), "delete_rule", { id: "r1" }],
  ["breakpoints", (b) => b.breakpoints(), "list_breakpoints", {}],
  ["breakpoint", (b) => b.breakpoint("bp-1"), "get_breakpoint", { id: "bp-1" }],
  ["applyBreakpoint", (b) => b.applyBreakpoint("bp-1", edit), "apply_breakpoint", { id: "bp-1", edit }],
  ["continueBreakpoint", (b) => b.continueBreakpoint("bp-1"), "continue_breakpoint", { id: "bp-1" }],
  ["abortBreakpoint", (b) => b.abortBreakpoint("bp-1"), "abort_breakpoint", { id: "bp-1" }],
  ["importHar", (b) => b.importHar("/tmp/a.har"), "import_har", { path: "/tmp/a.har" }],
  [
    "exportHar",
    (b) => b.exportHar("/tmp/a.har", "status:200"),
    "export_har",
    { path: "/tmp/a.har", query: "status:200" },
  ],
  ["exportHarIds", (b) => b.exportHarIds("/tmp/a.har", ["f1"]), "export_har_ids", { path: "/tmp/a.har", ids: ["f1"] }],
  [
    "exportWsMessages",
    (b) => b.exportWsMessages("/tmp/m.json", "f1"),
    "export_ws_messages",
    { path: "/tmp/m.json", flowId: "f1" },
  ],
  ["certificateStatus", (b) => b.certificateStatus(), "certificate_status", {}],
  ["ensureCertificate", (b) => b.ensureCertificate(), "ensure_certificate", {}],
  ["installCertificateOnMac", (b) => b.installCertificateOnMac(), "install_certificate_on_mac", {}],
  ["exportCertificate", (b) => b.exportCertificate("/tmp"), "export_certificate", { directory: "/tmp" }],
  [
    "importCustomCertificate",
    (b) => b.importCustomCertificate("/tmp/ca.pem"),
    "import_custom_certificate",
    { path: "/tmp/ca.pem" },
  ],
  ["resetCertificates", (b) => b.resetCertificates(), "reset_certificates", {}],
  ["noCachingConfig", (b) => b.noCachingConfig(), "get_no_caching_config", {}],
  ["setNoCachingConfig", (b) => b.setNoCachingConfig(cfg), "set_no_caching_config", { cfg }],
  ["passthrough", (b) => b.passthrough(), "get_passthrough", {}],
  [
    "setPassthrough",
    (b) => b.setPassthrough(true, ["a.example"]),
    "set_passthrough",
    { enabled: true, domains: ["a.example"] },
  ],
  ["diagnosticLogStatus", (b) => b.diagnosticLogStatus(), "diagnostic_log_status", {}],
  ["diagnosticLogTail default", (b) => b.diagnosticLogTail(), "diagnostic_log_tail", { limit: 200 }],
  ["diagnosticLogTail", (b) => b.diagnosticLogTail(5), "diagnostic_log_tail", { limit: 5 }],
  ["clearDiagnosticLogs", (b) => b.clearDiagnosticLogs(), "clear_diagnostic_logs", {}],
  ["revealDiagnosticLogs", (b) => b.revealDiagnosticLogs(), "reveal_diagnostic_logs", {}],
  ["databaseStats", (b) => b.databaseStats(), "database_stats", {}],
  ["compactDatabase", (b) => b.compactDatabase(), "compact_database", {}],
  ["updateChangelog", (b) => b.updateChangelog(), "fetch_update_changelog", {}],
  [
    "sendTelemetry",
    (b) => b.sendTelemetry("phc_key", "0b6f1d2e-9c1a-4d7e-8f00-123456789abc", "feature_used", { feature: "har" }),
    "send_telemetry_event",
    {
      apiKey: "phc_key",
      distinctId: "0b6f1d2e-9c1a-4d7e-8f00-123456789abc",
      event: "feature_used",
      properties: { feature: "har" },
    },
  ],
  ["setApplicationLanguage", (b) => b.setApplicationLanguage("zh-CN"), "set_application_language", { locale: "zh-CN" }],
  ["syncWindowAppearance", (b) => b.syncWindowAppearance("dark"), "sync_window_appearance", { theme: "dark" }],
];

describe("backend inside the shell", () => {
  it.each(table)("%s invokes its command with its argument object", async (_name, run, cmd, args) => {
    const { backend, sent } = recording();
    await run(backend);
    expect(sent).toHaveLength(1);
    expect(sent[0].cmd).toBe(cmd);
    expect(sent[0].args).toEqual(args);
  });

  it("leaves out an argument the caller left undefined", async () => {
    const { backend, sent } = recording();
    await backend.setFlowMeta("f1", undefined, undefined);
    expect(sent[0].args).toStrictEqual({ id: "f1" });
  });

  it.each([
    "flowSummaries",
    "flows",
    "status",
    "flowDetail",
    "websocketMessages",
    "clientApps",
    "rules",
    "breakpoints",
  ])("marks the polled read %s cacheable", async (method) => {
    const { backend, sent } = recording();
    const call = backend[method as keyof Backend] as (arg?: unknown) => Promise<unknown>;
    await call(method === "clientApps" ? [] : "");
    expect(sent[0].options).toEqual({ cache: true });
  });

  it("rejects with the backend's bare text", async () => {
    const { backend } = recording(() => Promise.reject("flow x not found"));
    await expect(backend.deleteFlow("x")).rejects.toBe("flow x not found");
  });

  it("sets the window background through the shell's window command", async () => {
    const { backend, sent, backgrounds } = recording();
    await expect(backend.setWindowBackground([4, 22, 27, 255])).resolves.toBeNull();
    expect(sent).toEqual([]);
    expect(backgrounds).toEqual([[4, 22, 27, 255]]);
  });
});
