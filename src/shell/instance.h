#pragma once
// One running application per user: the first launch holds a lock file, a
// later one finds the first through the shell's state file and asks it to
// bring its main window forward.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace brelvo::shell {

// $XDG_RUNTIME_DIR/brelvo when XDG_RUNTIME_DIR is set, else the data
// directory; created 0700 (not through a symbolic link).
Result<std::filesystem::path> runtime_dir();

// The held lock; released when destroyed (and across exec, being close-on-exec).
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

// Takes an exclusive flock on <dir>/instance.lock (created 0600, never
// through a symbolic link). None when another process holds it; an error
// text when the file cannot be opened.
Result<std::optional<InstanceLock>> acquire_instance(const std::filesystem::path& dir);

// The first instance's state file <dir>/shell.json: {pid, port, token}.
struct StateFile {
  long pid = 0;
  std::uint16_t port = 0;
  std::string token;
};
// Writes it 0600 through a temporary sibling (fsynced, renamed).
Result<> write_state_file(const std::filesystem::path& dir, const StateFile& state);
// Reads it; fails when it is missing, not a regular file owned by this
// user with mode 0600, or not the expected JSON.
Result<StateFile> read_state_file(const std::filesystem::path& dir);

// A second launch: reads the state file and POSTs /__brelvo/focus-main to
// 127.0.0.1:<port> with the session cookie, Host and Origin of that server,
// and the activation token this process was started with, when it has one
// (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), as {"activation": token}:
// the window system lets the first instance's window take the focus for
// this launch (DESKTOP_STARTUP_ID is read from the environment the process
// was started with: GTK takes it out before main). Waits at most 5 s. Fails with the reason when
// the first instance cannot be reached or does not answer 204.
Result<> focus_running_instance(const std::filesystem::path& dir);

}  // namespace brelvo::shell
