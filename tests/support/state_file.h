#pragma once
// The state file a desktop program under test writes once its interface
// server listens ({pid, port, token} in <XDG_RUNTIME_DIR>/brelvo).
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "shell/instance.h"
#include "support/child_program.h"
#include "support/wait.h"

namespace brelvo::testing {

// Waits for the state file in `state_dir`; fails the test and throws when
// `program` ends first or the wait runs out.
inline shell::StateFile wait_state_file(const std::filesystem::path& state_dir,
                                        ChildProgram& program) {
  std::optional<shell::StateFile> found;
  poll_until(
      [&] {
        auto read = shell::read_state_file(state_dir);
        if (read) found = read.value();
        return found.has_value() || program.exited();
      },
      "the interface server's state file");
  if (!found) throw std::runtime_error("no state file");
  return *found;
}

}  // namespace brelvo::testing
