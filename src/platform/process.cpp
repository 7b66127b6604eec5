#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.h"

extern char** environ;

namespace brelvo::platform {
namespace {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Releases the spawn attribute and file-action objects on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Writes to a pipe whose reader may be gone without letting SIGPIPE reach
// the process: the signal is blocked in this thread for the call and a
// SIGPIPE raised by it is consumed before unblocking.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that the wake-up is never before the deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

// Starts `program` with `setup`'s descriptors, every signal at its default
// disposition and none blocked, plus `flags`. posix_spawn reports a failed
// exec as its result. Returns 0 or the error number.
int spawn(const std::string& program, const std::vector<std::string>& args, SpawnSetup& setup,
          short flags, pid_t& pid) {
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setflags(
      &setup.attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | flags));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<> start_detached(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || program.front() != '/')
    return Error{"program path must be absolute: " + program};
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  // A session of its own: a terminal's signals to this program do not reach it.
  const int rc = spawn(program, args, setup, POSIX_SPAWN_SETSID, pid);
  if (rc != 0) return Error{os_error_text(rc)};
  // Reaped whenever it ends, on a thread of its own, so no caller waits.
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie once it ends; it still ran.
  }
  return {};
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  if (program.empty() || program.front() != '/')
    return Error{"program path must be absolute: " + program};

  Pipe in;
  if (options.stdin_bytes) {
    auto p = make_pipe();
    if (!p) return Error{p.error()};
    in = std::move(p.value());
  }
  auto out = make_pipe();
  if (!out) return Error{out.error()};
  auto err = make_pipe();
  if (!err) return Error{err.error()};

  SpawnSetup setup;
  if (options.stdin_bytes)
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  // Descriptors opened without O_CLOEXEC elsewhere in the process must not
  // leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  pid_t pid = -1;
  const int rc = spawn(program, args, setup, 0, pid);
  if (rc != 0) return Error{os_error_text(rc)};

  // The child holds its own copies now.
  in.read.reset();
  out->write.reset();
  err->write.reset();

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  const auto timed_out = [&]() -> Result<ProcessOutput> {
    kill_and_reap(pid);
    return Error{"timed out after " + std::to_string(options.timeout->count()) + " ms"};
  };

  ProcessOutput result;
  std::size_t written = 0;
  const std::string empty;
  const std::string& input = options.stdin_bytes ? *options.stdin_bytes : empty;
  if (in.write) {
    if (input.empty()) {
      in.write.reset();
    } else {
      int flags = ::fcntl(in.write.get(), F_GETFL);
      ::fcntl(in.write.get(), F_SETFL, flags | O_NONBLOCK);
    }
  }

  char buffer[16384];
  while (out->read || err->read || in.write) {
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out->read) {
      out_index = static_cast<int>(count);
      fds[count++] = {out->read.get(), POLLIN, 0};
    }
    if (err->read) {
      err_index = static_cast<int>(count);
      fds[count++] = {err->read.get(), POLLIN, 0};
    }
    if (in.write) {
      in_index = static_cast<int>(count);
      fds[count++] = {in.write.get(), POLLOUT, 0};
    }
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      kill_and_reap(pid);
      return Error{os_error_text(saved)};
    }
    if (ready == 0) return timed_out();

    const auto drain = [&](int index, Fd& fd, std::string& sink) {
      if (index < 0 || fds[index].revents == 0) return;
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0)
        sink.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
    };
    drain(out_index, out->read, result.stdout_bytes);
    drain(err_index, err->read, result.stderr_bytes);

    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t n = write_no_sigpipe(in.write.get(), input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        if (written == input.size()) in.write.reset();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The child closed its standard input; the rest is not wanted.
        in.write.reset();
      }
    }
  }

  // Both pipes are closed; the child is normally gone or about to be.
  if (deadline) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
      for (;;) {
        pollfd pfd{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return timed_out();
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace brelvo::platform
