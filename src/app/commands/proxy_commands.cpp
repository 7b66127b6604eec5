#include "app/commands/proxy_commands.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/diagnostic_log.h"
#include "app/proxy_lifecycle.h"
#include "app/system_proxy_jobs.h"
#include "proxy/listener/runtime.h"
#include "store/store.h"
#include "system_proxy/client.h"

namespace brelvo::app {

namespace net = boost::asio;

namespace {

// The job's failure or the work's error text, as one result.
template <class T>
Result<T> flatten(Result<Result<T>> outcome) {
  if (!outcome) return std::move(outcome).take_error();
  return std::move(outcome).value();
}

}  // namespace

net::awaitable<Result<>> start_proxy(std::shared_ptr<Desktop> desktop, std::uint16_t port) {
  co_return co_await start_proxy_runtime(desktop->state, desktop->runtime, port);
}

net::awaitable<Result<>> stop_proxy(std::shared_ptr<Desktop> desktop) {
  AppState& state = desktop->state;
  auto held = co_await state.lifecycle->lock();
  RestoreJob restore{desktop->system_proxy};
  auto restored = flatten(co_await run_job(std::move(restore)));
  if (!restored) co_return restored;

  co_await stop_proxy_runtime(state);
  diagnostic_log::event("info", "proxy", "listener-stopped", "Proxy listener stopped",
                        {{"port", state.proxy->port.load()}});
  co_return Result<>();
}

std::string proxy_status(Desktop& desktop) {
  const AppState& state = desktop.state;
  auto count = state.store->flow_count();
  // Keys in the order of the record, not sorted.
  return std::string("{\"running\":") + (state.proxy->running.load() ? "true" : "false") +
         ",\"host\":\"0.0.0.0\",\"port\":" + std::to_string(state.proxy->port.load()) +
         ",\"captured\":" + std::to_string(count ? count.value() : 0) + "}";
}

net::awaitable<Result<>> enable_system_proxy(std::shared_ptr<Desktop> desktop) {
  AppState& state = desktop->state;
  if (!state.proxy->running.load())
    co_return Error{"Start capture before enabling the system proxy"};
  // A stop that is under way must not leave the system pointed at a closed
  // listener: wait for it, and look again.
  auto held = co_await state.lifecycle->lock();
  if (!state.proxy->running.load())
    co_return Error{"Start capture before enabling the system proxy"};
  const std::uint16_t port = state.proxy->port.load();
  EnableJob enable{desktop->system_proxy, port};
  auto outcome = co_await run_job(std::move(enable));
  if (!outcome) co_return std::move(outcome).take_error();
  Result<> enabled = std::move(outcome).value();
  if (!enabled) {
    diagnostic_log::event("error", "system-proxy", "enable-failed",
                          "Could not enable macOS system proxy", {{"error", enabled.error()}});
    co_return enabled;
  }
  diagnostic_log::event("info", "system-proxy", "enabled", "macOS system proxy enabled",
                        {{"port", port}});
  co_return Result<>();
}

net::awaitable<Result<>> restore_system_proxy(std::shared_ptr<Desktop> desktop) {
  RestoreJob restore{desktop->system_proxy};
  auto outcome = co_await run_job(std::move(restore));
  if (!outcome) co_return std::move(outcome).take_error();
  Result<> restored = std::move(outcome).value();
  if (!restored) {
    diagnostic_log::event("error", "system-proxy", "restore-failed",
                          "Could not restore macOS system proxy", {{"error", restored.error()}});
    co_return restored;
  }
  diagnostic_log::event("info", "system-proxy", "restored", "macOS system proxy restored");
  co_return Result<>();
}

net::awaitable<Result<nlohmann::json>> system_proxy_helper_status(
    std::shared_ptr<Desktop> desktop) {
  StatusJob status{desktop->system_proxy};
  co_return flatten(co_await run_job(std::move(status)));
}

net::awaitable<Result<>> open_system_proxy_helper_settings(std::shared_ptr<Desktop> desktop) {
  OpenSettingsJob open{desktop->system_proxy};
  co_return flatten(co_await run_job(std::move(open)));
}

Result<> set_auto_system_proxy(Desktop& desktop, bool enabled) {
  auto stored = desktop.state.store->set_auto_system_proxy(enabled);
  if (!stored) return stored;
  diagnostic_log::event("info", "system-proxy", "preference-changed",
                        "Automatic system proxy preference changed", {{"enabled", enabled}});
  return {};
}

}  // namespace brelvo::app
