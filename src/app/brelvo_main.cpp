// Entry point of the brelvo program: the desktop application, or the proxy
// alone when BRELVO_HEADLESS_PORT is set (its value is the port).
#include <csignal>
#include <cstdlib>
#include <string>

#include "app/desktop.h"
#include "app/headless.h"
#include "base/utf8.h"
#include "platform/stderr_line.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* value = std::getenv("BRELVO_HEADLESS_PORT");
  if (value == nullptr || !brelvo::base::is_valid_utf8(value))
    return brelvo::app::run_desktop(argc, argv);
  auto served = brelvo::app::run_headless(brelvo::app::parse_headless_port(value));
  if (!served) {
    brelvo::platform::print_stderr_line("Brelvo proxy failed: " + served.error());
    return 1;
  }
  return 0;
}
