// One instance per user: the lock, the state file, and the second launch.
#include <sys/stat.h>

#include <fstream>

#include <boost/asio/ip/tcp.hpp>

#include "platform/file_write.h"
#include "shell/instance.h"
#include "shell/shell_fixture.h"
#include "support/free_port.h"
#include "support/scoped_env.h"

namespace brelvo::shell {
namespace {

TEST(InstanceTest, SecondLockInOneProcessFindsTheFirst) {
  testing::TempDir dir;
  {
    auto first = acquire_instance(dir.path());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());
    auto second = acquire_instance(dir.path());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->has_value());
    struct stat st;
    ASSERT_EQ(::stat((dir.path() / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }  // the first lock is released here
  auto third = acquire_instance(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

TEST(InstanceTest, LockRefusesASymbolicLink) {
  testing::TempDir dir;
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "instance.lock");
  EXPECT_FALSE(acquire_instance(dir.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

TEST(InstanceTest, StateFileRoundTripsAndRefusesLooseFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(write_state_file(dir.path(), {42, 5123, "abc"}).ok());
  auto read = read_state_file(dir.path());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->pid, 42);
  EXPECT_EQ(read->port, 5123);
  EXPECT_EQ(read->token, "abc");

  const auto path = dir.path() / "shell.json";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(read_state_file(dir.path()).ok());

  struct Case {
    std::string name;
    std::string text;
  };
  for (const Case& c : {Case{"not JSON", "{"}, Case{"no token", R"({"pid":1,"port":2})"},
                        Case{"port out of range", R"({"pid":1,"port":70000,"token":"t"})"},
                        Case{"port as text", R"({"pid":1,"port":"2","token":"t"})"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::ofstream(path) << c.text;
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_FALSE(read_state_file(dir.path()).ok());
  }
  std::filesystem::remove(path);
  EXPECT_FALSE(read_state_file(dir.path()).ok());
  std::filesystem::create_symlink(dir.path() / "other.json", path);
  EXPECT_FALSE(read_state_file(dir.path()).ok());
}

TEST(InstanceTest, RuntimeDirIsPrivate) {
  testing::TempDir dir;
  testing::ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  auto made = runtime_dir();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), dir.path() / "brelvo");
  struct stat st;
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellTest, SecondLaunchBringsTheFirstForward) {
  auto state = read_state_file(dir_.path());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->pid, static_cast<long>(::getpid()));
  EXPECT_EQ(state->port, shell_->port());
  EXPECT_EQ(state->token, shell_->token());

  // The launch's activation token goes with the request: Wayland's first,
  // else the X11 startup id.
  const struct {
    std::optional<std::string> wayland;
    std::optional<std::string> x11;
    std::string sent;
  } launches[] = {
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "launcher-9-host_TIME77", "launcher-9-host_TIME77"},
      {"wayland-token", "launcher-9-host_TIME77", "wayland-token"},
      {"", "", ""},
  };
  int launched = 0;
  for (const auto& launch : launches) {
    SCOPED_TRACE(launch.sent);
    testing::ScopedEnv wayland("XDG_ACTIVATION_TOKEN", launch.wayland);
    testing::ScopedEnv x11("DESKTOP_STARTUP_ID", launch.x11);
    auto focused = focus_running_instance(dir_.path());
    ASSERT_TRUE(focused.ok()) << focused.error();
    ++launched;
    ASSERT_TRUE(
        seen_.wait([&] { return seen_.second_instances == launched; }, "the second launch"));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.activations.back(), launch.sent);
  }

  shell_->stop();
  shell_->stop();  // twice is fine
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "shell.json"));
  ASSERT_TRUE(write_state_file(dir_.path(), *state).ok());
  EXPECT_FALSE(focus_running_instance(dir_.path()).ok());  // nobody listens any more
}

TEST_F(ShellTest, StartFailsOnAPortInUse) {
  Options options;
  options.port = shell_->port();
  options.main = main_io_.get_executor();
  auto second = Shell::start(std::move(options));
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().starts_with("Unable to start the interface server: "))
      << second.error();
}

// Starts a bare shell that keeps its port in `file`.
Result<std::unique_ptr<Shell>> start_with_port_file(boost::asio::io_context& main,
                                                    const std::filesystem::path& file) {
  Options options;
  options.port_file = file;
  options.main = main.get_executor();
  return Shell::start(std::move(options));
}

std::string file_text(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  return text ? *text : "(unreadable: " + text.error() + ")";
}

using testing::free_port;

TEST(PortFileTest, ASecondStartReusesThePortAndFallsBackWhenItIsTaken) {
  testing::TempDir dir;
  boost::asio::io_context main;
  const auto file = dir.path() / "ui-port";

  std::uint16_t first_port = 0;
  {
    auto first = start_with_port_file(main, file);
    ASSERT_TRUE(first.ok()) << first.error();
    first_port = (*first)->port();
    EXPECT_EQ(file_text(file), std::to_string(first_port) + "\n");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    auto second = start_with_port_file(main, file);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)->port(), first_port);
  }

  // Another program listens there now: any free port, kept for next time.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v4::loopback(), first_port});
  auto third = start_with_port_file(main, file);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE((*third)->port(), first_port);
  EXPECT_EQ(file_text(file), std::to_string((*third)->port()) + "\n");
}

TEST(PortFileTest, AMalformedOrOutOfRangeValueIsIgnored) {
  const std::string p = std::to_string(free_port());
  for (const std::string& stored :
       {std::string(), std::string("0"), std::string("65536"), std::string("99999999999"),
        std::string("-1"), "+" + p, " " + p, p + " ", p + "x", p + "\n\n", p + ".0", p + p}) {
    SCOPED_TRACE("stored: \"" + stored + "\"");
    testing::TempDir dir;
    boost::asio::io_context main;
    const auto file = dir.path() / "ui-port";
    ASSERT_TRUE(platform::write_file_atomic(file, stored).ok());
    auto shell = start_with_port_file(main, file);
    ASSERT_TRUE(shell.ok()) << shell.error();
    EXPECT_NE(std::to_string((*shell)->port()), p);
    EXPECT_EQ(file_text(file), std::to_string((*shell)->port()) + "\n");
  }
}

TEST(PortFileTest, AFixedPortLeavesTheFileAlone) {
  testing::TempDir dir;
  boost::asio::io_context main;
  const auto file = dir.path() / "ui-port";
  const std::uint16_t fixed = free_port();
  Options options;
  options.port = fixed;
  options.port_file = file;
  options.main = main.get_executor();
  auto shell = Shell::start(std::move(options));
  ASSERT_TRUE(shell.ok()) << shell.error();
  EXPECT_EQ((*shell)->port(), fixed);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace brelvo::shell
