#pragma once
// Bodies of the commands that start and stop capture, report the listener,
// and point the system proxy at it or give it back. System-proxy work runs
// on the blocking pool; a job that fails there (it threw) rejects with the
// job's text and writes no diagnostic record.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app {

struct Desktop;

// start_proxy_runtime with the port: nothing when capture already runs;
// "Unable to listen on 0.0.0.0:{port}: {reason}" when the bind fails.
boost::asio::awaitable<Result<>> start_proxy(std::shared_ptr<Desktop> desktop, std::uint16_t port);

// Under the lifecycle lock: restores the system proxy (its failure is the
// answer and changes nothing), releases every waiting breakpoint, stops the
// listener and waits for it, records proxy/listener-stopped.
boost::asio::awaitable<Result<>> stop_proxy(std::shared_ptr<Desktop> desktop);

// ProxyStatus as JSON text: {"running","host":"0.0.0.0","port","captured"}.
std::string proxy_status(Desktop& desktop);

// "Start capture before enabling the system proxy" unless capture runs;
// then the system proxy's enable for 127.0.0.1 and the listener's port.
boost::asio::awaitable<Result<>> enable_system_proxy(std::shared_ptr<Desktop> desktop);
boost::asio::awaitable<Result<>> restore_system_proxy(std::shared_ptr<Desktop> desktop);
// {"status": "ready" | "requiresApproval" | "notInstalled"}.
boost::asio::awaitable<Result<nlohmann::json>> system_proxy_helper_status(
    std::shared_ptr<Desktop> desktop);
boost::asio::awaitable<Result<>> open_system_proxy_helper_settings(
    std::shared_ptr<Desktop> desktop);

// Stores the preference and records system-proxy/preference-changed.
Result<> set_auto_system_proxy(Desktop& desktop, bool enabled);

}  // namespace brelvo::app
