#include "app/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/updater/archive.h"
#include "platform/file_write.h"
#include "platform/os_error.h"

namespace brelvo::app::updater {

namespace fs = std::filesystem;

namespace {

Error not_self_contained(const fs::path& program) {
  return Error{"This copy of Brelvo (" + program.string() +
               ") is not a self-contained install and cannot update itself. Install the new "
               "version the way this one was installed: with the system's package manager, "
               "or by building it again."};
}

Error not_writable(const fs::path& root) {
  return Error{"Brelvo is installed in " + root.string() +
               ", which this user cannot replace. Update it with the package manager that "
               "installed it, or install the self-contained build in a folder you own."};
}

bool owned_and_writable(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// Swaps two directory entries in one step; without the kernel's exchange,
// moves `root` aside and `fresh` into place (undone when the second move
// fails), which leaves a moment without `root`.
Result<> swap(const fs::path& fresh, const fs::path& root) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS)
    return Error{"Update install failed: " + platform::os_error_text(errno)};
  const fs::path aside = fresh.string() + ".old";
  if (::rename(root.c_str(), aside.c_str()) != 0)
    return Error{"Update install failed: " + platform::os_error_text(errno)};
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    const int err = errno;
    (void)::rename(aside.c_str(), root.c_str());
    return Error{"Update install failed: " + platform::os_error_text(err)};
  }
  if (::rename(aside.c_str(), fresh.c_str()) != 0) {
    std::error_code ignored;
    fs::remove_all(aside, ignored);
  }
  return {};
}

// The "version" text of an install's marker file.
std::optional<std::string> marker_version(const fs::path& marker) {
  auto text = platform::read_file(marker);
  if (!text) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("version");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<fs::path> find_install_root(const fs::path& program) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(program, ec);
  if (ec) return not_self_contained(program);
  const fs::path bin = resolved.parent_path();
  const fs::path root = bin.parent_path();
  if (resolved.filename() != "brelvo" || bin.filename() != "bin" ||
      !fs::is_regular_file(root / kInstallMarker, ec))
    return not_self_contained(resolved);
  if (!owned_and_writable(root) || !owned_and_writable(root.parent_path()))
    return not_writable(root);
  return root;
}

Result<fs::path> replace_install(const fs::path& root, const fs::path& package,
                                 std::string_view version) {
  const fs::path parent = root.parent_path();
  std::string pattern = (parent / ("." + root.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error{"Update install failed: " + platform::os_error_text(errno)};
  const fs::path fresh = pattern;
  auto discard = [&fresh] {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
  };

  if (auto unpacked = extract_tar_gz(package, fresh); !unpacked) {
    discard();
    return Error{unpacked.error()};
  }
  struct stat program {};
  struct stat marker {};
  if (::lstat((fresh / kInstallMarker).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode) ||
      ::lstat((fresh / "bin" / "brelvo").c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    discard();
    return Error{"Update package refused: it holds no Brelvo install (bin/brelvo and " +
                 std::string(kInstallMarker) + ")"};
  }
  // The signature covers the package, not the manifest that offered it: the
  // package's own marker says which version it is.
  if (auto packed = marker_version(fresh / kInstallMarker); !packed || *packed != version) {
    discard();
    return Error{"Update package refused: it holds version " +
                 (packed ? *packed : std::string("(none)")) + ", not the offered " +
                 std::string(version)};
  }
  struct stat old {};
  if (::stat(root.c_str(), &old) == 0) (void)::chmod(fresh.c_str(), old.st_mode & 07777);
  sync_dir(fresh);

  if (auto swapped = swap(fresh, root); !swapped) {
    discard();
    return Error{swapped.error()};
  }
  sync_dir(parent);
  discard();  // now the old install
  return root / "bin" / "brelvo";
}

}  // namespace brelvo::app::updater
