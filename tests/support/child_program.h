#pragma once
// A program of this build run as a child process for the length of a test:
// started with the test's environment plus the given changes, ended by the
// test (or, failing that, killed and reaped when the object goes).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace brelvo::testing {

class ChildProgram {
 public:
  // `env` sets variables (a none value removes one). Standard output goes to
  // `stdout_file` when given, else to /dev/null; standard error to
  // `stderr_file` when given, else it is the test's.
  ChildProgram(const std::string& program,
               const std::map<std::string, std::optional<std::string>>& env,
               const std::vector<std::string>& args = {},
               const std::optional<std::filesystem::path>& stdout_file = std::nullopt,
               const std::optional<std::filesystem::path>& stderr_file = std::nullopt) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (env.count(name) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (value) entries.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = stdout_file ? stdout_file->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderr_file)
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
  }

  // The exit status once the child has exited (-1 when a signal ended it),
  // waiting at most `limit`; none (and a test failure) when it still runs.
  std::optional<int> wait_exit(std::chrono::steady_clock::duration limit = kWaitLimit) {
    poll_until([&] { return reap(); }, "the child program to exit", limit,
               std::chrono::milliseconds(5));
    return status_;
  }
  // Whether the child has exited, without waiting.
  bool exited() { return reap(); }

 private:
  bool reap() {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace brelvo::testing
