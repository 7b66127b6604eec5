// Entry point of the brelvo program. This build has only the headless mode:
// BRELVO_HEADLESS_PORT selects it and gives the port.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/headless.h"
#include "base/utf8.h"
#include "platform/stderr_line.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const char* value = std::getenv("BRELVO_HEADLESS_PORT");
  if (value == nullptr || !brelvo::base::is_valid_utf8(value)) {
    std::fputs("This build of Brelvo has only the headless mode; set BRELVO_HEADLESS_PORT.\n",
               stderr);
    return 1;
  }
  auto served = brelvo::app::run_headless(brelvo::app::parse_headless_port(value));
  if (!served) {
    brelvo::platform::print_stderr_line("Brelvo proxy failed: " + served.error());
    return 1;
  }
  return 0;
}
