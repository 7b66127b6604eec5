#pragma once
// The older edition's helper: a systemd service of the older name with its
// unit file, its program and its socket. Removing it is a best-effort step
// before every request. Used on the helper's executor.
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace brelvo::helper {

class OlderHelper {
 public:
  virtual ~OlderHelper() = default;
  // Nothing to do once the unit file is gone. Otherwise stops and disables
  // the unit, then deletes the unit file, the program and the socket, in
  // that order; a failure returns its fixed text and leaves the later items
  // for the next call.
  virtual Result<> remove() = 0;
};

struct SystemdOlderHelperConfig {
  std::filesystem::path root = "/";  // prefix of every path below
  std::string systemctl = "/usr/bin/systemctl";
};

std::unique_ptr<OlderHelper> systemd_older_helper(SystemdOlderHelperConfig config);

}  // namespace brelvo::helper
