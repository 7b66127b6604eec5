#pragma once
// What a piece of code writes to standard error, caught through a pipe.
#include <unistd.h>

#include <cstddef>
#include <string>

namespace brelvo::testing {

// Runs `print` with standard error sent to a pipe; returns what it wrote
// (small outputs only: the pipe is read once `print` is done).
inline std::string captured_stderr(void (*print)()) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  ::close(pipe_fds[1]);
  print();
  ::dup2(saved, STDERR_FILENO);  // the pipe's last writer is gone now
  ::close(saved);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  return out;
}

}  // namespace brelvo::testing
