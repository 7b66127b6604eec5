// The diagnostic log commands, on the main thread: status, tail and clearing
// through app/diagnostic_log.h, and showing the log directory in the
// desktop's file browser.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_bodies.h"
#include "app/diagnostic_log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace brelvo::app::commands {
namespace {

// The desktop's opener, by absolute path: never looked up on the search path.
constexpr const char* kOpener = "/usr/bin/xdg-open";
// xdg-open hands the directory to the file browser and ends; one that hangs
// must not hold the main thread for long.
constexpr std::chrono::seconds kOpenerTimeout{10};

}  // namespace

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

Answer reveal_diagnostic_logs(Desktop&, const Args&) {
  auto directory = diagnostic_log::directory();
  if (!directory) return std::move(directory).take_error();
  std::error_code ec;
  // An absolute path, so that the opener never reads it as an option.
  const std::filesystem::path absolute = std::filesystem::absolute(*directory, ec);
  if (ec) return Error{ec.message()};
  if (auto made = platform::create_private_dirs(absolute); !made) {
    return std::move(made).take_error();
  }
  if (!std::filesystem::is_regular_file(kOpener, ec)) return Error{"xdg-open is not installed"};
  platform::ProcessOptions options;
  options.timeout = kOpenerTimeout;
  const std::vector<std::string> arguments{absolute.string()};
  auto ran = platform::run_process(kOpener, arguments, options);
  if (!ran) return std::move(ran).take_error();
  if (!ran->success()) {
    const std::string_view reason = platform::trim_unicode_whitespace(ran->stderr_bytes);
    if (!reason.empty()) return Error{std::string(reason)};
    return Error{"xdg-open failed with status " + std::to_string(ran->exit_code)};
  }
  return std::string("null");
}

}  // namespace brelvo::app::commands
