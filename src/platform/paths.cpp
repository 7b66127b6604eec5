#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace brelvo::platform {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> account_home_dir() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
      return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home);
  return account_home_dir();
}

Result<std::filesystem::path> application_support_dir() {
  if (const char* dir = non_empty_env("BRELVO_DATA_DIR")) return std::filesystem::path(dir);
  if (const char* dir = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(dir);
  if (auto home = home_dir()) return *home / ".local" / "share";
  return Error{
      "could not find the user's data directory: HOME is not set and the account has no home "
      "directory"};
}

Result<std::filesystem::path> data_dir() {
  auto base = application_support_dir();
  if (!base) return base;
  return base.value() / "brelvo";
}

Result<std::filesystem::path> legacy_data_dir() {
  auto base = application_support_dir();
  if (!base) return base;
  return base.value() / "varnole";
}

std::filesystem::path database_file() {
  auto dir = data_dir();
  return (dir ? dir.value() : std::filesystem::path(".") / "brelvo") / "brelvo.db";
}

Result<std::filesystem::path> ui_port_file() {
  auto dir = data_dir();
  if (!dir) return dir;
  return dir.value() / "ui-port";
}

Result<std::filesystem::path> webview_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  return dir.value() / "webview";
}

Result<> create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return Error{"failed to create directory " + dir.string() + ": " + os_error_text(ENOTDIR)};
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return Error{"failed to create directory " + it->string() + ": " + os_error_text(errno)};
  }
  return {};
}

Result<> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return Error{"failed to inspect directory " + dir.string() + ": " + os_error_text(errno)};
  if (!S_ISDIR(st.st_mode))
    return Error{"refusing to use " + dir.string() + ": it is not a directory"};
  if (st.st_uid == ::geteuid()) {
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
      return Error{"failed to set the mode of " + dir.string() + ": " + os_error_text(errno)};
    return {};
  }
  if (st.st_uid != 0 || (st.st_mode & 022) != 0)
    return Error{"refusing to use " + dir.string() + ": another user can write to it"};
  return {};
}

Result<std::filesystem::path> ensure_data_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  if (auto made = ensure_private_dir(dir.value()); !made) return Error{made.error()};
  return dir;
}

}  // namespace brelvo::platform
