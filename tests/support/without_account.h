#pragma once
// Runs a piece of a test in a child process whose user id has no entry in
// the password database, so that code looking up the user's home there finds
// none. The child takes such an id with setresuid when it is privileged, and
// otherwise by mapping one in a new user namespace; nothing in the parent
// process changes.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::testing {

namespace without_account_detail {

inline bool has_account(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[16384];
  return ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
}

// A user id above the usual ranges that the password database does not know.
inline std::optional<uid_t> unknown_uid() {
  for (uid_t uid = 61234; uid < 62234; ++uid)
    if (!has_account(uid)) return uid;
  return std::nullopt;
}

inline bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: become `uid`. False when the system allows neither way.
inline bool become(uid_t uid) {
  if (::geteuid() == 0) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
           ::setresuid(uid, uid, uid) == 0 && ::getuid() == uid;
  }
  const uid_t outer = ::geteuid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  if (!write_proc_file("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(outer) + " 1\n"))
    return false;
  return ::getuid() == uid;
}

}  // namespace without_account_detail

// Runs `body` (returning std::string) in a forked child without a password
// database entry and returns the text it returned. None when the child could
// not take such an id (the caller skips its test then). A child that does not
// finish normally gives a text saying so. `body` must not use threads of the
// parent; it sees the parent's environment and working directory.
template <class Body>
std::optional<std::string> run_without_account(Body body) {
  namespace d = without_account_detail;
  const auto uid = d::unknown_uid();
  if (!uid) return std::nullopt;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return "fork failed";
  }
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (!d::become(*uid)) ::_exit(3);
    const std::string text = body();
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(pipe_ends[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(4);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_ends[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child did not finish normally (wait status " + std::to_string(status) + ")";
  return text;
}

}  // namespace brelvo::testing
