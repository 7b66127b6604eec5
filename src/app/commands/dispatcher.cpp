#include "app/commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "app/app_state.h"
#include "app/commands/args.h"
#include "app/commands/command_bodies.h"
#include "base/exception_text.h"

namespace brelvo::app {
namespace {

namespace net = boost::asio;
namespace cmd = commands;

// One row of the table: exactly one of the two bodies is set.
struct Command {
  std::string_view name;
  cmd::MainBody main = nullptr;  // runs inside dispatch_command
  cmd::TaskBody task = nullptr;  // runs on the async runtime
};

constexpr Command main_command(std::string_view name, cmd::MainBody body) {
  return Command{name, body, nullptr};
}
constexpr Command task_command(std::string_view name, cmd::TaskBody body) {
  return Command{name, nullptr, body};
}

constexpr std::array kCommands{
    // Traffic
    main_command("list_flows", cmd::list_flows),
    main_command("list_flow_summaries", cmd::list_flow_summaries),
    main_command("get_flow", cmd::get_flow),
    main_command("delete_flow", cmd::delete_flow),
    main_command("set_flow_meta", cmd::set_flow_meta),
    main_command("list_websocket_messages", cmd::list_websocket_messages),
    main_command("parse_sse", cmd::parse_sse),
    main_command("export_ws_messages", cmd::export_ws_messages),
    main_command("list_client_apps", cmd::list_client_apps),
    main_command("database_stats", cmd::database_stats),
    task_command("clear_flows", cmd::clear_flows),
    task_command("compact_database", cmd::compact_database),
    task_command("repeat_flow", cmd::repeat_flow),
    task_command("compose_request", cmd::compose_request),
    // Rules and breakpoints
    main_command("list_rules", cmd::list_rules),
    main_command("save_rule", cmd::save_rule),
    main_command("delete_rule", cmd::delete_rule),
    main_command("list_breakpoints", cmd::list_breakpoints),
    main_command("get_breakpoint", cmd::get_breakpoint),
    main_command("apply_breakpoint", cmd::apply_breakpoint),
    main_command("continue_breakpoint", cmd::continue_breakpoint),
    main_command("abort_breakpoint", cmd::abort_breakpoint),
    // Settings
    main_command("get_no_caching_config", cmd::get_no_caching_config),
    main_command("set_no_caching_config", cmd::set_no_caching_config),
    main_command("get_passthrough", cmd::get_passthrough),
    main_command("set_passthrough", cmd::set_passthrough),
    main_command("get_auto_system_proxy", cmd::get_auto_system_proxy),
    main_command("set_auto_system_proxy", cmd::set_auto_system_proxy),
    // Proxy and system proxy
    main_command("proxy_status", cmd::proxy_status),
    task_command("start_proxy", cmd::start_proxy),
    task_command("stop_proxy", cmd::stop_proxy),
    task_command("enable_system_proxy", cmd::enable_system_proxy),
    task_command("restore_system_proxy", cmd::restore_system_proxy),
    task_command("system_proxy_helper_status", cmd::system_proxy_helper_status),
    task_command("open_system_proxy_helper_settings", cmd::open_system_proxy_helper_settings),
    // Certificates
    main_command("certificate_status", cmd::certificate_status),
    main_command("ensure_certificate", cmd::ensure_certificate),
    main_command("install_certificate_on_mac", cmd::install_certificate_on_mac),
    main_command("export_certificate", cmd::export_certificate),
    main_command("import_custom_certificate", cmd::import_custom_certificate),
    main_command("reset_certificates", cmd::reset_certificates),
    // HAR
    main_command("import_har", cmd::import_har),
    main_command("export_har", cmd::export_har),
    main_command("export_har_ids", cmd::export_har_ids),
    // Diagnostic log
    main_command("diagnostic_log_status", cmd::diagnostic_log_status),
    main_command("diagnostic_log_tail", cmd::diagnostic_log_tail),
    main_command("clear_diagnostic_logs", cmd::clear_diagnostic_logs),
    main_command("reveal_diagnostic_logs", cmd::reveal_diagnostic_logs),
    // Windows, language, analytics and changelog
    main_command("open_aux_window", cmd::open_aux_window),
    main_command("set_application_language", cmd::set_application_language),
    task_command("sync_window_appearance", cmd::sync_window_appearance),
    task_command("send_telemetry_event", cmd::send_telemetry_event),
    task_command("fetch_update_changelog", cmd::fetch_update_changelog),
};
static_assert(kCommands.size() == 53);

// The text of a command that ended by an exception instead of an answer.
std::string failure_text(std::string_view command, std::exception_ptr e) {
  return base::exception_text(e, "command " + std::string(command) + " failed");
}

void answer(const shell::Reply& reply, const cmd::Answer& result) {
  if (result) {
    reply.ok(*result);
  } else {
    reply.fail(result.error());
  }
}

cmd::Answer run_main(const Command& command, Desktop& desktop, const cmd::Args& args) {
  try {
    return command.main(desktop, args);
  } catch (...) {
    return Error{failure_text(command.name, std::current_exception())};
  }
}

// Reads the arguments, runs the body and answers, all on the runtime.
net::awaitable<void> run_task(cmd::TaskBody body, std::shared_ptr<Desktop> desktop,
                              shell::CommandCall call) {
  cmd::Args args(call.name, std::move(call.args), call.bytes_payload);
  auto running = body(std::move(desktop), std::move(call.window), std::move(args));
  const cmd::Answer result = co_await std::move(running);
  answer(call.reply, result);
}

}  // namespace

bool dispatch_command(const std::shared_ptr<Desktop>& desktop, shell::CommandCall call) {
  const auto found = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const Command& c) { return c.name == call.name; });
  if (found == kCommands.end()) return false;
  const Command& command = *found;
  if (command.main) {
    const cmd::Args args(call.name, std::move(call.args), call.bytes_payload);
    answer(call.reply, run_main(command, *desktop, args));
    return true;
  }
  // The completion sees an exception that escaped the task; a task that
  // answered first keeps its answer (the first answer wins).
  auto on_end = [reply = call.reply, name = command.name](std::exception_ptr e) {
    if (e) reply.fail(failure_text(name, e));
  };
  net::co_spawn(desktop->runtime, run_task(command.task, desktop, std::move(call)),
                std::move(on_end));
  return true;
}

}  // namespace brelvo::app
