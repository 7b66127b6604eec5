// The helper program in stand-alone mode as a child process, spoken to over
// its real socket by a raw client.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helper/texts.h"
#include "helper_fixture.h"
#include "seqpacket_client.h"
#include "support/child_program.h"
#include "support/tree_paths.h"
#include "support/wait.h"

namespace brelvo::helper::testing {
namespace {

namespace fs = std::filesystem;
using brelvo::testing::ChildProgram;

const std::string kProgram = brelvo::testing::binary_dir() + "/tests/helper_test_program";

// The test process is the application the helper accepts.
fs::path application() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // A build tree made under a permissive umask: the helper refuses
  // group- or other-writable applications.
  struct stat st {};
  if (::stat(self.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    ::chmod(self.c_str(), st.st_mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
  return self;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class HelperProgram {
 public:
  explicit HelperProgram(HelperFixture& f) : f_(f) {}

  std::unique_ptr<ChildProgram> start(std::vector<std::string> extra = {}) {
    const fs::path app = application();
    std::vector<std::string> args = {"--socket",        socket().string(),
                                     "--journal",       f_.journal_path().string(),
                                     "--journal-owner", std::to_string(::geteuid()),
                                     "--app",           app.string(),
                                     "--app-owner",     std::to_string(owner_of(app)),
                                     "--store",         f_.store_path().string(),
                                     "--running",       f_.running_path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::remove(socket());  // an earlier run's, which would look ready
    auto child = std::make_unique<ChildProgram>(kProgram, ChildEnv{}, args);
    EXPECT_TRUE(child->started());
    // Ready once the socket has its final mode, which it gets after listen
    // (a probing connection would count as a client that left).
    brelvo::testing::poll_until(
        [&] {
          struct stat st {};
          return (::lstat(socket().c_str(), &st) == 0 && (st.st_mode & 0777) == 0666) ||
                 child->exited();
        },
        "the helper's socket");
    return child;
  }
  fs::path socket() const { return f_.dir.path() / "run" / "helper.sock"; }

 private:
  using ChildEnv = std::map<std::string, std::optional<std::string>>;
  HelperFixture& f_;
};

TEST(HelperSocket, EnableThenRestoreOverTheSocketAndExit) {
  HelperFixture f;
  const json before = f.stored("A");
  HelperProgram program(f);
  auto child = program.start();
  struct stat st {};
  ASSERT_EQ(::stat(program.socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(program.socket().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  SeqpacketClient client(program.socket());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.exchange(HelperFixture::enable(8080)), HelperFixture::ok(1));
  EXPECT_EQ(f.stored("A", true)["HTTPPort"], 8080);
  // Another connection of the same application is another session.
  SeqpacketClient second(program.socket());
  EXPECT_EQ(second.exchange(HelperFixture::enable(9090)),
            HelperFixture::failure(texts::kOtherSession));
  // Not JSON: answered like a request without a version.
  EXPECT_EQ(second.send_raw("{"), true);
  EXPECT_EQ(second.next(), HelperFixture::failure(texts::kProtocolMismatch));

  EXPECT_EQ(client.exchange(HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_EQ(f.stored("A", true), before);
  EXPECT_FALSE(fs::exists(f.journal_path()));
}

TEST(HelperSocket, OwnerGoneOrSigtermRestores) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "owner gone");
    HelperFixture f;
    const json before = f.stored("A");
    HelperProgram program(f);
    auto child = program.start();
    SeqpacketClient client(program.socket());
    ASSERT_EQ(client.exchange(HelperFixture::enable(8080)), HelperFixture::ok(1));
    if (by_signal) {
      child->signal(SIGTERM);
    } else {
      client.close();
    }
    EXPECT_EQ(child->wait_exit(), 0);
    EXPECT_EQ(f.stored("A", true), before);
  }
}

TEST(HelperSocket, CrashBetweenJournalAndApplyIsRestoredAtTheNextStart) {
  HelperFixture f;
  const json before = f.stored("A");
  HelperProgram program(f);
  {
    auto child = program.start({"--exit-at-apply"});
    SeqpacketClient client(program.socket());
    EXPECT_EQ(client.exchange(HelperFixture::enable(8080)), (json{{"closed", true}}));
    EXPECT_EQ(child->wait_exit(), 86);
  }
  ASSERT_TRUE(fs::exists(f.journal_path()));
  EXPECT_EQ(f.stored("A")["HTTPPort"], 8080);  // committed, never applied

  // Nobody enables: the next run restores at its ownerless check.
  auto child = program.start({"--idle-ms", "100"});
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_EQ(f.stored("A"), before);
  EXPECT_EQ(f.stored("A", true), before);
  EXPECT_FALSE(fs::exists(f.journal_path()));
}

TEST(HelperSocket, RefusedConnectionsCloseWithoutReply) {
  HelperFixture f;
  HelperProgram program(f);
  {
    // Retiring: a connection after a successful restore gets no reply.
    auto child = program.start({"--retire-ms", "60000"});
    SeqpacketClient client(program.socket());
    ASSERT_EQ(client.exchange(HelperFixture::restore()), HelperFixture::ok(0));
    SeqpacketClient late(program.socket());
    EXPECT_EQ(late.exchange(HelperFixture::restore()), (json{{"closed", true}}));
    EXPECT_EQ(client.exchange(HelperFixture::restore()), HelperFixture::failure(texts::kRetiring));
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_exit(), 0);
  }
  {
    // A refused uid (the test's own, standing in for root).
    auto child = program.start({"--refuse-uid", std::to_string(::geteuid())});
    SeqpacketClient client(program.socket());
    EXPECT_EQ(client.exchange(HelperFixture::restore()), (json{{"closed", true}}));
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_exit(), 0);
  }
  {
    // Another program than the configured application.
    const std::string other = fs::canonical(kProgram).string();
    auto child = program.start({"--app", other, "--app-owner", std::to_string(owner_of(other))});
    SeqpacketClient client(program.socket());
    EXPECT_EQ(client.exchange(HelperFixture::restore()), (json{{"closed", true}}));
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_exit(), 0);
  }
  {
    // A packet over 64 KiB ends the connection; one of 64 KiB is read.
    auto child = program.start();
    SeqpacketClient small(program.socket());
    json padded = HelperFixture::restore();
    padded["operation"] = "status";
    padded["pad"] = "";
    padded["pad"] = std::string(64 * 1024 - padded.dump().size(), 'x');
    ASSERT_EQ(padded.dump().size(), 64u * 1024);
    EXPECT_EQ(small.exchange(padded), HelperFixture::failure(texts::kUnknownOperation));
    SeqpacketClient big(program.socket());
    padded["pad"] = padded["pad"].get<std::string>() + "x";
    EXPECT_EQ(big.exchange(padded), (json{{"closed", true}}));
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_exit(), 0);
  }
}

TEST(HelperSocket, TakesTheSocketSystemdHandsOver) {
  HelperFixture f;
  const json before = f.stored("A");
  const fs::path path = f.dir.path() / "activated.sock";
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);  // inherited by the child
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  // As systemd starts it: the socket on descriptor 3, LISTEN_PID its own pid.
  const fs::path app = application();
  const std::string script = "exec 3<&\"$1\"; shift; LISTEN_PID=$$ LISTEN_FDS=1 exec \"$@\"";
  std::vector<std::string> args = {"-c",
                                   script,
                                   "sh",
                                   std::to_string(listener),
                                   kProgram,
                                   "--activation",
                                   "--socket",
                                   (f.dir.path() / "unused.sock").string(),
                                   "--journal",
                                   f.journal_path().string(),
                                   "--journal-owner",
                                   std::to_string(::geteuid()),
                                   "--app",
                                   app.string(),
                                   "--app-owner",
                                   std::to_string(owner_of(app)),
                                   "--store",
                                   f.store_path().string(),
                                   "--running",
                                   f.running_path().string()};
  ChildProgram child("/bin/sh", {}, args);
  ::close(listener);
  SeqpacketClient client(path);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.exchange(HelperFixture::enable(8080)), HelperFixture::ok(1));
  EXPECT_EQ(f.stored("A", true)["HTTPPort"], 8080);
  client.close();
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(f.stored("A", true), before);
  EXPECT_FALSE(fs::exists(f.dir.path() / "unused.sock"));
}

}  // namespace
}  // namespace brelvo::helper::testing
