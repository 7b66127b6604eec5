#include "app/startup.h"

#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/diagnostic_log.h"
#include "app/proxy_lifecycle.h"
#include "app/system_proxy_jobs.h"
#include "platform/stderr_line.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"
#include "shell/shell.h"
#include "store/store.h"
#include "system_proxy/client.h"

namespace brelvo::app {

namespace net = boost::asio;

namespace {

constexpr std::string_view kMain = "main";

void record(std::string_view level, std::string_view component, std::string_view code,
            std::string_view message, nlohmann::json fields = nlohmann::json::object()) {
  diagnostic_log::event(level, component, code, message, fields);
}

}  // namespace

net::awaitable<void> startup_task(std::shared_ptr<Desktop> desktop, std::uint16_t port) {
  RestoreJob restore{desktop->system_proxy};
  auto restored = co_await run_job(std::move(restore));
  if (!restored) {
    record("error", "system-proxy", "startup-restore-task-failed",
           "System proxy restore task failed", {{"error", restored.error()}});
  } else if (!restored.value()) {
    record("error", "system-proxy", "startup-restore-failed",
           "Could not restore stale system proxy session", {{"error", restored.value().error()}});
  } else {
    record("info", "system-proxy", "startup-restore", "Stale system proxy session restored");
  }

  auto started = co_await start_proxy_runtime(desktop->state, desktop->runtime, port);
  if (!started) {
    record("error", "proxy", "automatic-start-failed", "Automatic proxy startup failed",
           {{"error", started.error()}});
    // The status names the port that could not be bound (BRELVO_PROXY_PORT's,
    // say), not the default, and Start Capture tries that one again.
    if (!desktop->state.proxy->running.load()) desktop->state.proxy->port = port;
    co_return;
  }
  // The port the listener got (the same as `port` unless that was 0).
  port = desktop->state.proxy->port.load();
  if (!desktop->state.store->auto_system_proxy_preference().value_or(false)) {
    record("info", "system-proxy", "automatic-enable-skipped",
           "Automatic system proxy is disabled in Preferences", {{"enabled", false}});
    co_return;
  }
  record("info", "system-proxy", "automatic-enable-started",
         "Enabling macOS system proxy after listener startup", {{"port", port}});
  EnableJob enable{desktop->system_proxy, port};
  auto enabled = co_await run_job(std::move(enable));
  if (!enabled) {
    record("error", "system-proxy", "automatic-enable-task-failed",
           "Automatic system proxy task failed", {{"error", enabled.error()}});
  } else if (!enabled.value()) {
    record("error", "system-proxy", "automatic-enable-failed",
           "Could not enable macOS system proxy automatically",
           {{"error", enabled.value().error()}});
  } else {
    record("info", "system-proxy", "automatic-enabled", "macOS system proxy enabled automatically",
           {{"port", port}});
  }
}

void on_exit_event(Desktop& desktop) {
  record("info", "app", "exit", "Brelvo is exiting");
  auto restored = desktop.system_proxy->restore();
  if (!restored)
    platform::print_stderr_line("system proxy restore failed; backup retained: " +
                                restored.error());
  desktop.state.breakpoints->release_all();
}

void on_close_requested(Desktop& desktop, shell::CloseRequest& request) {
  if (request.label != kMain || desktop.shell == nullptr) return;
  request.prevented = true;
  auto minimized = desktop.shell->minimize(kMain);
  if (!minimized)
    record("error", "window", "minimize-failed", "Could not minimize the main window",
           {{"error", minimized.error()}});
}

void on_second_instance(Desktop& desktop, const std::string& activation) {
  if (desktop.shell == nullptr || !desktop.shell->window(kMain)) return;
  (void)desktop.shell->show(kMain);
  (void)desktop.shell->unminimize(kMain);
  (void)desktop.shell->set_focus(kMain, activation);
}

void on_ready(Desktop& desktop) {
  if (desktop.shell == nullptr || !desktop.shell->window(kMain)) return;
  (void)desktop.shell->show(kMain);
  (void)desktop.shell->unminimize(kMain);
  auto focused = desktop.shell->set_focus(kMain);
  if (!focused) platform::print_stderr_line("focus main window failed: " + focused.error());
}

}  // namespace brelvo::app
