#include "proxy/exchange/background_error.h"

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

}  // namespace

void report_background_error(BackgroundWork work, std::string_view error) {
  std::string line(lead(work));
  line += error;
  platform::print_stderr_line(line);
}

}  // namespace brelvo::proxy
