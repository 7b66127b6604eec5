#pragma once
// Where the build folder and the source tree of a test program are, found at
// run time so that no absolute path is compiled into a test: a compiled-in
// path would keep the compiler cache from serving the test to a build of the
// same tree in another folder.
//
// binary_dir(): $BRELVO_BINARY_DIR (CTest sets it), or else the folder above
// the program's own, since every test program is built one level under its
// build folder (build/<kind>/tests/<program>).
// source_dir(): $BRELVO_SOURCE_DIR, or else the source tree recorded in
// binary_dir()'s CMakeCache.txt.
// Both abort, saying why, when neither way finds the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace brelvo::testing {

namespace tree_paths_detail {

[[noreturn]] inline void fail(const std::string& why) {
  std::fprintf(stderr, "test paths: %s\n", why.c_str());
  std::abort();
}

inline std::string from_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

inline std::string find_binary_dir() {
  if (auto dir = from_env("BRELVO_BINARY_DIR"); !dir.empty()) return dir;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot read /proc/self/exe: " + ec.message());
  const auto dir = self.parent_path().parent_path();
  if (!std::filesystem::exists(dir / "CMakeCache.txt")) {
    fail("no CMakeCache.txt in " + dir.string() + "; set BRELVO_BINARY_DIR");
  }
  return dir.string();
}

inline std::string find_source_dir(const std::string& binary_dir) {
  if (auto dir = from_env("BRELVO_SOURCE_DIR"); !dir.empty()) return dir;
  const std::string cache = binary_dir + "/CMakeCache.txt";
  std::ifstream in(cache);
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  fail("no source tree named in " + cache + "; set BRELVO_SOURCE_DIR");
}

}  // namespace tree_paths_detail

inline const std::string& binary_dir() {
  static const std::string dir = tree_paths_detail::find_binary_dir();
  return dir;
}

inline const std::string& source_dir() {
  static const std::string dir = tree_paths_detail::find_source_dir(binary_dir());
  return dir;
}

}  // namespace brelvo::testing
