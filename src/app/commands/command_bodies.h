#pragma once
// The bodies of the 53 commands as the dispatcher calls them, grouped by the
// file that holds them. A body gets the call's argument reader (reading its
// keys in table order; the first failure is its answer) and answers one JSON
// value as text ("null" for none) or the error text that rejects the call.
//   - "main" bodies run on the main thread and return before the call ends;
//   - "task" bodies run on the async runtime; `window` is the calling
//     window's label. An exception escaping either is answered by the
//     dispatcher.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands/args.h"
#include "base/result.h"

namespace brelvo::app {
struct Desktop;
}

namespace brelvo::app::commands {

// One JSON value as text, or the rejection's text.
using Answer = Result<std::string>;

using MainBody = Answer (*)(Desktop& desktop, const Args& args);
using TaskBody = boost::asio::awaitable<Answer> (*)(std::shared_ptr<Desktop> desktop,
                                                    std::string window, Args args);

// "null" on success, else the error text unchanged.
inline Answer null_or_error(const Result<>& done) {
  if (!done) return Error{done.error()};
  return std::string("null");
}

// ---- traffic_commands.cpp (main) ----
Answer list_flows(Desktop& desktop, const Args& args);
Answer list_flow_summaries(Desktop& desktop, const Args& args);
Answer get_flow(Desktop& desktop, const Args& args);
Answer delete_flow(Desktop& desktop, const Args& args);
Answer set_flow_meta(Desktop& desktop, const Args& args);
Answer list_websocket_messages(Desktop& desktop, const Args& args);
Answer parse_sse(Desktop& desktop, const Args& args);
Answer export_ws_messages(Desktop& desktop, const Args& args);
Answer list_client_apps(Desktop& desktop, const Args& args);
Answer database_stats(Desktop& desktop, const Args& args);

// ---- maintenance_commands.cpp (task) ----
boost::asio::awaitable<Answer> clear_flows(std::shared_ptr<Desktop> desktop, std::string window,
                                           Args args);
boost::asio::awaitable<Answer> compact_database(std::shared_ptr<Desktop> desktop,
                                                std::string window, Args args);

// ---- rule_commands.cpp (main): rules, breakpoints, settings ----
Answer list_rules(Desktop& desktop, const Args& args);
Answer save_rule(Desktop& desktop, const Args& args);
Answer delete_rule(Desktop& desktop, const Args& args);
Answer list_breakpoints(Desktop& desktop, const Args& args);
Answer get_breakpoint(Desktop& desktop, const Args& args);
Answer apply_breakpoint(Desktop& desktop, const Args& args);
Answer continue_breakpoint(Desktop& desktop, const Args& args);
Answer abort_breakpoint(Desktop& desktop, const Args& args);
Answer get_no_caching_config(Desktop& desktop, const Args& args);
Answer set_no_caching_config(Desktop& desktop, const Args& args);
Answer get_passthrough(Desktop& desktop, const Args& args);
Answer set_passthrough(Desktop& desktop, const Args& args);
Answer get_auto_system_proxy(Desktop& desktop, const Args& args);

// ---- file_commands.cpp (main): certificates and HAR ----
Answer certificate_status(Desktop& desktop, const Args& args);
Answer ensure_certificate(Desktop& desktop, const Args& args);
Answer install_certificate_on_mac(Desktop& desktop, const Args& args);
Answer export_certificate(Desktop& desktop, const Args& args);
Answer import_custom_certificate(Desktop& desktop, const Args& args);
Answer reset_certificates(Desktop& desktop, const Args& args);
Answer import_har(Desktop& desktop, const Args& args);
Answer export_har(Desktop& desktop, const Args& args);
Answer export_har_ids(Desktop& desktop, const Args& args);

// ---- diagnostic_commands.cpp (main) ----
Answer diagnostic_log_status(Desktop& desktop, const Args& args);
Answer diagnostic_log_tail(Desktop& desktop, const Args& args);
Answer clear_diagnostic_logs(Desktop& desktop, const Args& args);
// Opens the log directory (created first) with the desktop's opener
// (/usr/bin/xdg-open), started detached: answers once it runs, without
// waiting for it. Fails with "xdg-open is not installed" when it is missing
// and with the system's reason when it cannot be started.
Answer reveal_diagnostic_logs(Desktop& desktop, const Args& args);

// ---- delegated_commands.cpp: argument reading around bodies kept elsewhere
// (app/commands/proxy_commands.h, app/menu.h, app/web/, proxy/forward/) ----
Answer proxy_status(Desktop& desktop, const Args& args);
Answer set_auto_system_proxy(Desktop& desktop, const Args& args);
Answer open_aux_window(Desktop& desktop, const Args& args);
Answer set_application_language(Desktop& desktop, const Args& args);
boost::asio::awaitable<Answer> start_proxy(std::shared_ptr<Desktop> desktop, std::string window,
                                           Args args);
boost::asio::awaitable<Answer> stop_proxy(std::shared_ptr<Desktop> desktop, std::string window,
                                          Args args);
boost::asio::awaitable<Answer> enable_system_proxy(std::shared_ptr<Desktop> desktop,
                                                   std::string window, Args args);
boost::asio::awaitable<Answer> restore_system_proxy(std::shared_ptr<Desktop> desktop,
                                                    std::string window, Args args);
boost::asio::awaitable<Answer> system_proxy_helper_status(std::shared_ptr<Desktop> desktop,
                                                          std::string window, Args args);
boost::asio::awaitable<Answer> open_system_proxy_helper_settings(std::shared_ptr<Desktop> desktop,
                                                                 std::string window, Args args);
boost::asio::awaitable<Answer> sync_window_appearance(std::shared_ptr<Desktop> desktop,
                                                      std::string window, Args args);
boost::asio::awaitable<Answer> send_telemetry_event(std::shared_ptr<Desktop> desktop,
                                                    std::string window, Args args);
boost::asio::awaitable<Answer> fetch_update_changelog(std::shared_ptr<Desktop> desktop,
                                                      std::string window, Args args);
// The flow with this id among the newest 2000 ("flow not found"), repeated.
boost::asio::awaitable<Answer> repeat_flow(std::shared_ptr<Desktop> desktop, std::string window,
                                           Args args);
boost::asio::awaitable<Answer> compose_request(std::shared_ptr<Desktop> desktop, std::string window,
                                               Args args);

}  // namespace brelvo::app::commands
