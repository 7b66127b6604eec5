#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::platform {
namespace {

using namespace std::chrono_literals;

Result<ProcessOutput> sh(const std::string& script, ProcessOptions options = {}) {
  return run_process("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, CapturesOutputsAndExitStatus) {
  auto got = sh("printf 'to out'; printf 'to err' >&2; exit 3");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->stdout_bytes, "to out");
  EXPECT_EQ(got->stderr_bytes, "to err");
  EXPECT_EQ(got->exit_code, 3);
  EXPECT_EQ(got->term_signal, 0);
  EXPECT_FALSE(got->success());

  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(killed->term_signal, SIGKILL);
  EXPECT_FALSE(killed->success());
}

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  // Shell syntax in an argument must reach the program as plain bytes.
  const std::vector<std::string> args = {"a b", "$(id)", "; echo x", "", "*"};
  auto got =
      run_process("/usr/bin/printf", {"[%s]\\n", args[0], args[1], args[2], args[3], args[4]});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->stdout_bytes, "[a b]\n[$(id)]\n[; echo x]\n[]\n[*]\n");
  EXPECT_TRUE(got->success());
}

TEST(RunProcess, LargeInputAndOutputDoNotDeadlock) {
  std::string input(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 3);
  auto got = run_process("/bin/cat", {}, {.stdin_bytes = input});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->success());
  EXPECT_EQ(got->stdout_bytes.size(), input.size());
  EXPECT_TRUE(got->stdout_bytes == input);
}

TEST(RunProcess, ChildThatIgnoresInputDoesNotKillTheCaller) {
  // The child exits without reading: writing the rest meets a closed pipe.
  std::string input(4 * 1024 * 1024, 'x');
  auto got = run_process("/bin/true", {}, {.stdin_bytes = input});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->success());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunProcess, StdinIsDevNullWithoutInput) {
  auto got = run_process("/bin/cat", {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->success());
  EXPECT_EQ(got->stdout_bytes, "");
}

TEST(RunProcess, RejectsWhatCannotStart) {
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"/nonexistent/brelvo-tool", "No such file or directory (os error 2)"},
      {"/dev/null", "Permission denied (os error 13)"},
      {"sh", "program path must be absolute: sh"},
      {"", "program path must be absolute: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto got = run_process(c.program, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(RunProcess, TimeOutKillsTheChild) {
  // Once while the child still holds its output open, once after it closed it.
  for (const char* script : {"sleep 30", "exec >&- 2>&-; sleep 30"}) {
    SCOPED_TRACE(script);
    auto got = sh(script, {.timeout = 200ms});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "timed out after 200 ms");
  }
  auto fast = sh("echo done", {.timeout = 60s});
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_EQ(fast->stdout_bytes, "done\n");
}

TEST(RunProcess, ChildInheritsNoDescriptorsAndDefaultSignals) {
  // A descriptor opened without O_CLOEXEC must not reach the child.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  auto got = sh("test -e /proc/self/fd/200 && echo leaked; ls /proc/self/fd");
  ::close(200);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->stdout_bytes.find("leaked"), std::string::npos);

  // An ignored or blocked signal in the caller is not passed on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto status = run_process("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(status.ok()) << status.error();
  // The C library keeps its own real-time signals (32 and 33) to itself;
  // only the classic ones are compared.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(
      std::sscanf(status->stdout_bytes.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored),
      2)
      << status->stdout_bytes;
  EXPECT_EQ(blocked & 0x7fffffffULL, 0u);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u);
}

TEST(RunProcess, ConcurrentRunsKeepTheirOwnPipes) {
  // A pipe end leaked into a sibling child would hold that pipe open and
  // mix or stall outputs.
  constexpr int kThreads = 8;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &outputs, &errors] {
      for (int round = 0; round < 10; ++round) {
        std::string input = "thread " + std::to_string(i) + " round " + std::to_string(round);
        auto got = run_process("/bin/cat", {},
                               {.stdin_bytes = input, .timeout = std::chrono::seconds(30)});
        if (!got.ok()) {
          errors[i] = got.error();
          return;
        }
        outputs[i] += got->stdout_bytes + "|";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], "");
    std::string want;
    for (int round = 0; round < 10; ++round)
      want += "thread " + std::to_string(i) + " round " + std::to_string(round) + "|";
    EXPECT_EQ(outputs[i], want);
  }
}

}  // namespace
}  // namespace brelvo::platform
