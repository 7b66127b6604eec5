#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/uuid.h"

namespace brelvo::platform {
namespace {

Error failure(std::string_view what, const std::filesystem::path& path, int err) {
  return Error{std::string(what) + " " + path.string() + ": " + os_error_text(err)};
}

// Closes the descriptor it holds unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's errno (0 on success).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Result<> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("failed to write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> fsync_directory(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure("failed to open directory", d, errno);
  FdGuard guard(fd);
  if (::fsync(fd) != 0 && errno != EINVAL) return failure("failed to sync directory", d, errno);
  return {};
}

}  // namespace

Result<int> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return Error{"refusing to write " + path.string() + ": it is a symbolic link"};
    if (!S_ISREG(st.st_mode))
      return Error{"refusing to write " + path.string() + ": it is not a regular file"};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return failure("failed to remove stale file", path, errno);
  } else if (errno != ENOENT) {
    return failure("failed to create file", path, errno);
  }
  // O_EXCL|O_NOFOLLOW: anything that appeared since the check makes this fail.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, mode);
  if (fd < 0) return failure("failed to create file", path, errno);
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return failure("failed to set the mode of", path, err);
  }
  return fd;
}

Result<> check_replaceable(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failure("failed to inspect", path, errno);
  }
  if (S_ISLNK(st.st_mode))
    return Error{"refusing to write " + path.string() + ": it is a symbolic link"};
  if (!S_ISREG(st.st_mode))
    return Error{"refusing to write " + path.string() + ": it is not a regular file"};
  return {};
}

Result<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::filesystem::path temp = path;
  temp += ".tmp-" + uuid_v4();
  // The temporary file is this call's own business: a failure names the
  // file that was to be replaced.
  auto naming_path = [&](Error e) {
    const std::string shown = temp.string();
    const std::string named = path.string();
    std::string text = std::move(e.text);
    for (auto at = text.find(shown); at != std::string::npos;
         at = text.find(shown, at + named.size()))
      text.replace(at, shown.size(), named);
    return Error{std::move(text)};
  };
  // Others get their bits only once the content is complete.
  const mode_t owner_only = mode & 0700;
  auto created = create_exclusive(temp, owner_only);
  if (!created) return naming_path(std::move(created).take_error());
  FdGuard fd(created.value());
  auto fail = [&](Error e) -> Result<> {
    ::unlink(temp.c_str());
    return naming_path(std::move(e));
  };
  if (auto w = write_all(fd.get(), bytes, temp); !w) return fail(std::move(w).take_error());
  if (mode != owner_only && ::fchmod(fd.get(), mode) != 0)
    return fail(failure("failed to set the mode of", temp, errno));
  if (::fsync(fd.get()) != 0) return fail(failure("failed to sync", temp, errno));
  if (int err = fd.close_now(); err != 0) return fail(failure("failed to close", temp, err));
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail(failure("failed to replace", path, errno));
  return fsync_directory(path.parent_path());
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return failure("failed to read", path, errno);
  FdGuard fd(raw);
  std::string out;
  struct stat st;
  if (::fstat(raw, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(raw, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("failed to read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace brelvo::platform
