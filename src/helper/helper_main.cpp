// The privileged system-proxy helper, started as root by systemd's socket
// activation. Takes no arguments; its configuration is compiled in and read
// from the root-owned file the install script writes.
#include <unistd.h>

#include "helper/installed_config.h"
#include "helper/run.h"

int main() {
  using namespace brelvo::helper;
  if (::geteuid() != 0) return 1;
  auto config = installed_config(std::filesystem::path(kInstalledConfigPath), 0);
  if (!config) {
    log_line(config.error());
    return 1;
  }
  return run_helper(*config, log_line);
}
