#pragma once
// The file name of the running test program, as the client-application
// lookup names a client that is the test itself.
#include <filesystem>
#include <string>

namespace brelvo::testing {

inline std::string own_executable_name() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

}  // namespace brelvo::testing
