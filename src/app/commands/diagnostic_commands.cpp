// The diagnostic log commands, on the main thread: status, tail and clearing
// through app/diagnostic_log.h, and showing the log directory in the
// desktop's file browser.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/command_bodies.h"
#include "app/diagnostic_log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brelvo::app::commands {

Answer diagnostic_log_status(Desktop&, const Args&) {
  auto status = diagnostic_log::status();
  if (!status) return std::move(status).take_error();
  return status->body();
}

Answer diagnostic_log_tail(Desktop&, const Args& args) {
  auto limit = args.count("limit");
  if (!limit) return std::move(limit).take_error();
  auto records = diagnostic_log::tail(*limit);
  if (!records) return std::move(records).take_error();
  // The records are the log's own JSON values, written back compactly.
  const nlohmann::json list(std::move(*records));
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer clear_diagnostic_logs(Desktop&, const Args&) {
  return null_or_error(diagnostic_log::clear());
}

Answer reveal_diagnostic_logs(Desktop& desktop, const Args&) {
  auto directory = diagnostic_log::directory();
  if (!directory) return std::move(directory).take_error();
  std::error_code ec;
  // An absolute path, so that the opener never reads it as an option.
  const std::filesystem::path absolute = std::filesystem::absolute(*directory, ec);
  if (ec) return Error{ec.message()};
  if (auto made = platform::create_private_dirs(absolute); !made) {
    return std::move(made).take_error();
  }
  if (!std::filesystem::is_regular_file(desktop.file_opener, ec))
    return Error{"xdg-open is not installed"};
  // The opener may stay until the file browser ends: it is started and left
  // to run, and the command answers once it has started.
  auto started = platform::start_detached(desktop.file_opener, {absolute.string()});
  if (!started) return std::move(started).take_error();
  return std::string("null");
}

}  // namespace brelvo::app::commands
