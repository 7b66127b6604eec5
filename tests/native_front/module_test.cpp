// The native front's module, as the desktop program opens it when it
// chooses the native windows: from beside the program, or, when that fails,
// the fallback with the loader's reason. Run without a display, so that a
// module that loads says why it has no window (GTK found no display) rather
// than open one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_program.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "support/wait.h"

namespace brelvo::native_test {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = brelvo::testing::binary_dir();
constexpr const char* kModule = "brelvo-native.so";

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The build's program placed in `dir`: a hard link to it, or a copy where
// no link can be made.
fs::path place_program(const fs::path& dir) {
  const fs::path placed = dir / "brelvo";
  std::error_code ec;
  fs::create_hard_link(kBuild / "brelvo", placed, ec);
  if (ec) fs::copy_file(kBuild / "brelvo", placed);
  return placed;
}

// A shared library that is not the module: the zlib this test links.
fs::path other_library() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return info.dli_fname;
}

// Runs `program` as the desktop asking for the native front without a
// display, until it prints the page's address (the fallback's front, with
// no display); gives what it wrote to standard error by then. Ends it by
// SIGTERM, which must end it normally.
std::string desktop_stderr(const fs::path& program, const fs::path& dir) {
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  const std::map<std::string, std::optional<std::string>> env = {
      {"BRELVO_HEADLESS_PORT", std::nullopt},
      {"BRELVO_UI", "native"},
      {"BRELVO_UI_PORT", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"BRELVO_DATA_DIR", dir.string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"BRELVO_PROXY_PORT", std::to_string(testing::free_port())},
      {"LSAN_OPTIONS", "suppressions=" + brelvo::testing::source_dir() +
                           "/tests/native_front/lsan.supp:print_suppressions=0"},
  };
  testing::ChildProgram child(program.string(), env, {}, dir / "stdout", dir / "stderr");
  EXPECT_TRUE(child.started());
  EXPECT_TRUE(testing::poll_until(
      [&] {
        return read_text(dir / "stdout").find("Open its window at: ") != std::string::npos ||
               child.exited();
      },
      "the printed address"));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(), 0);
  return read_text(dir / "stderr");
}

TEST(NativeModule, OpensFromBesideTheProgramOrFallsBackSayingWhy) {
  ASSERT_TRUE(fs::exists(kBuild / kModule)) << "the build made no " << kModule;
  enum class Beside { kTheBuildsModule, kNothing, kAnotherLibrary };
  struct Case {
    const char* name;
    Beside beside;
    // The reason in the fallback's line, with {dir} for the program's folder.
    std::string reason;
  };
  const Case cases[] = {
      // Loaded, with every symbol it takes from the program: GTK runs and
      // finds no display.
      {"the build's module", Beside::kTheBuildsModule, "no display could be opened"},
      {"no module", Beside::kNothing,
       "{dir}/brelvo-native.so: cannot open shared object file: No such file or directory"},
      {"a library that is not the module", Beside::kAnotherLibrary,
       "{dir}/brelvo-native.so is not the native front of this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::path program = kBuild / "brelvo";
    if (c.beside != Beside::kTheBuildsModule) program = place_program(bin);
    if (c.beside == Beside::kAnotherLibrary) {
      const fs::path library = other_library();
      ASSERT_FALSE(library.empty());
      fs::copy_file(library, bin / kModule);
    }
    std::string reason = c.reason;
    if (auto at = reason.find("{dir}"); at != std::string::npos)
      reason.replace(at, 5, program.parent_path().string());
    const std::string said = desktop_stderr(program, dir.path() / "data");
    EXPECT_NE(
        said.find("native window unavailable (" + reason + "); opening the browser instead\n"),
        std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace brelvo::native_test
