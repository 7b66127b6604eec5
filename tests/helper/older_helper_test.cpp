// Removal of the older edition's systemd service, under a root prefix.
#include <gtest/gtest.h>

#include <fstream>

#include "helper/older_helper.h"
#include "helper/texts.h"
#include "support/temp_dir.h"

namespace brelvo::helper {
namespace {

namespace fs = std::filesystem;

const fs::path kUnit = "etc/systemd/system/dev.brelvo.desktop.proxy-helper.service";
const fs::path kTool = "usr/local/libexec/brelvo/dev.brelvo.desktop.proxy-helper";
const fs::path kSocket = "run/dev.brelvo.desktop.proxy-helper.sock";

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(OlderHelper, RemovesUnitToolAndSocketInOrder) {
  struct Case {
    const char* what;
    bool unit, tool, systemd;
    std::string systemctl;
    std::string error;
    bool unit_left, tool_left, socket_left;
  };
  const Case cases[] = {
      {"no unit: nothing looked at", false, true, false, "/bin/false", "", false, true, true},
      {"unit without systemd", true, true, false, "/bin/false", "", false, false, false},
      {"tool already gone", true, false, false, "/bin/false", "", false, false, false},
      {"systemd stops it", true, true, true, "/bin/true", "", false, false, false},
      {"systemd cannot", true, true, true, "/bin/false", std::string(texts::kOlderJobNotRemoved),
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brelvo::testing::TempDir root;
    if (c.unit) touch(root.path() / kUnit);
    if (c.tool) touch(root.path() / kTool);
    touch(root.path() / kSocket);
    if (c.systemd) fs::create_directories(root.path() / "run/systemd/system");
    auto older = systemd_older_helper({root.path(), c.systemctl});
    auto got = older->remove();
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error);
    EXPECT_EQ(fs::exists(root.path() / kUnit), c.unit_left);
    EXPECT_EQ(fs::exists(root.path() / kTool), c.tool_left && c.tool);
    EXPECT_EQ(fs::exists(root.path() / kSocket), c.socket_left);
  }
}

TEST(OlderHelper, ToolThatCannotBeDeletedStopsBeforeTheSocket) {
  brelvo::testing::TempDir root;
  touch(root.path() / kUnit);
  touch(root.path() / kSocket);
  fs::create_directories(root.path() / kTool / "inside");  // a directory: unlink fails
  auto got = systemd_older_helper({root.path(), "/bin/false"})->remove();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), texts::kOlderToolNotRemoved);
  EXPECT_FALSE(fs::exists(root.path() / kUnit));
  EXPECT_TRUE(fs::exists(root.path() / kSocket));
}

}  // namespace
}  // namespace brelvo::helper
