#pragma once
// Running a helper program and collecting what it prints.
//
// The program is named by absolute path and started directly with an argument
// vector: never through a shell and never looked up on the search path. The
// child inherits the environment and nothing else: standard input is the given
// bytes (or /dev/null), standard output and error go to pipes that this call
// drains, every other descriptor is closed, every signal has its default
// disposition and none is blocked. A child that stops reading its standard
// input early does not raise SIGPIPE in the caller.
//
// Safe to call from any number of threads at once.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brelvo::platform {

struct ProcessOptions {
  // Bytes written to the child's standard input, which is then closed.
  // Absent: standard input is /dev/null.
  std::optional<std::string> stdin_bytes = std::nullopt;
  // Absent: wait as long as the child runs. When the time passes the child
  // is killed (SIGKILL), reaped, and the call fails.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

struct ProcessOutput {
  // The exit status when the child exited, -1 when a signal ended it.
  int exit_code = -1;
  // The signal that ended the child, 0 when it exited.
  int term_signal = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return term_signal == 0 && exit_code == 0; }
};

// Runs `program` (an absolute path) with `args` (argv[1..]; argv[0] is the
// program path) and waits for it to end and close its output pipes.
// Fails when the program cannot be started (the text is the system's reason,
// e.g. "No such file or directory (os error 2)"), when `program` is not
// absolute ("program path must be absolute: {}"), or on time-out
// ("timed out after {} ms"). A non-zero exit is a successful run.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Starts `program` (an absolute path) with `args` in a session of its own,
// standard input and output on /dev/null, and returns once it runs, without
// waiting for it to end; it is reaped in the background. Fails only when it
// cannot be started (the system's reason, as for run_process).
Result<> start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace brelvo::platform
