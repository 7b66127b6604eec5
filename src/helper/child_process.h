#pragma once
// Runs a program as a child process with an argument vector (never a shell)
// and an environment of its own, optionally as another user, and collects
// its output. Blocks the calling thread until the child ends or its time
// limit passes. Any thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brelvo::helper {

struct ChildUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ChildRun {
  std::string program;            // absolute path
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // "NAME=value"; nothing else is inherited
  std::optional<ChildUser> user;  // switch to this user (no supplementary groups)
  std::chrono::milliseconds limit{10000};
};

struct ChildOutput {
  int status = -1;  // exit status; -1 when a signal ended it
  std::string out;
  std::string err;
};

// The child's exit status and output. Fails when it cannot be started or
// outlives its limit (it is then killed). The child keeps no descriptor of
// this process beyond its standard ones.
Result<ChildOutput> run_child(const ChildRun& run);

}  // namespace brelvo::helper
