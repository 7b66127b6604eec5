#include "proxy/exchange/background_error.h"

#include <atomic>
#include <string>

#include "platform/stderr_line.h"

namespace brelvo::proxy {
namespace {

std::string_view lead(BackgroundWork work) {
  switch (work) {
    case BackgroundWork::ErrorFlow:
      return "failed to record error flow: ";
    case BackgroundWork::ReplayFlow:
      return "replay record error: ";
    case BackgroundWork::WebSocketCapture:
      return "websocket capture error: ";
    case BackgroundWork::Connection:
      return "connection error: ";
    case BackgroundWork::HttpsExchange:
      return "https error for ";
    case BackgroundWork::AcceptPause:
      return "accept failed, retrying shortly: ";
  }
  return "error: ";
}

bool ends_a_client_connection(BackgroundWork work) {
  return work == BackgroundWork::Connection || work == BackgroundWork::HttpsExchange;
}

std::atomic<ConnectionErrorLog> connection_log{nullptr};

}  // namespace

void report_background_error(BackgroundWork work, std::string_view error) {
  std::string line(lead(work));
  line += error;
  if (!ends_a_client_connection(work)) {
    platform::print_stderr_line(line);
    return;
  }
  static platform::LineLimiter limiter;
  const auto held_back = limiter.admit(platform::LineLimiter::Clock::now());
  if (!held_back) return;
  if (const ConnectionErrorLog log = connection_log.load()) {
    log(line, *held_back);
    return;
  }
  line += platform::LineLimiter::suppressed_note(*held_back);
  platform::print_stderr_line(line);
}

void set_connection_error_log(ConnectionErrorLog log) { connection_log.store(log); }

}  // namespace brelvo::proxy
