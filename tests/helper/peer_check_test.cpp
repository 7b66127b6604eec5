// Who may connect: refused uids, the application's executable and its file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "helper/peer_check.h"
#include "support/temp_dir.h"

namespace brelvo::helper {
namespace {

namespace fs = std::filesystem;

fs::path own_executable() { return fs::read_symlink("/proc/self/exe"); }

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(PeerCheck, AcceptsOnlyTheApplicationFromAnAllowedUid) {
  const fs::path self = own_executable();
  const PeerCredentials me{::getpid(), ::geteuid()};
  const uid_t owner = owner_of(self);
  const PeerPolicy good{{}, self, owner};
  EXPECT_TRUE(check_peer(good, me).ok());

  struct Case {
    const char* what;
    PeerPolicy policy;
    PeerCredentials peer;
    std::string error;
  };
  brelvo::testing::TempDir tmp;
  const fs::path copy = tmp.path() / "other";
  fs::copy_file(self, copy);
  const Case cases[] = {
      {"refused uid",
       {{::geteuid()}, self, ::geteuid()},
       me,
       "peer uid " + std::to_string(::geteuid()) + " is refused"},
      {"root refused by default",
       PeerPolicy{.app_path = self, .app_owner = ::geteuid()},
       {::getpid(), 0},
       "peer uid 0 is refused"},
      {"another program", {{}, copy, ::geteuid()}, me, "peer is not the application"},
      {"wrong owner", {{}, self, owner + 1}, me, "the application's file is not protected"},
      {"no such process", good, {0, ::geteuid()}, "peer has no process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = check_peer(c.policy, c.peer);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }

  // A group-writable application file is refused, whoever runs it.
  const auto mode = fs::status(self).permissions();
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_write);
  fs::path proc = tmp.path() / "proc";
  fs::create_directories(proc / "42");
  fs::create_symlink(copy, proc / "42" / "exe");
  auto writable = check_peer({{}, copy, ::geteuid()}, {42, ::geteuid()}, proc);
  ASSERT_FALSE(writable.ok());
  EXPECT_EQ(writable.error(), "the application's file is not protected");
  EXPECT_EQ(fs::status(self).permissions(), mode);
}

}  // namespace
}  // namespace brelvo::helper
