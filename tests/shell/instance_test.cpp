// One instance per user: the lock, the state file, and the second launch.
#include <sys/stat.h>

#include <fstream>

#include "platform/shell/instance.h"
#include "shell/shell_fixture.h"
#include "support/scoped_env.h"

namespace brelvo::platform::shell {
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

  auto focused = focus_running_instance(dir_.path());
  ASSERT_TRUE(focused.ok()) << focused.error();
  EXPECT_TRUE(seen_.wait([&] { return seen_.second_instances == 1; }, "the second launch"));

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

}  // namespace
}  // namespace brelvo::platform::shell
