#include "rules/map_local_fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/os_error.h"

namespace brelvo::rules::fs {
namespace {

// The text the system library gives a path with an embedded NUL byte; such a
// path never reaches a system call.
constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error os_error(int err) { return Error{platform::os_error_text(err)}; }

bool stat_path(std::string_view path, struct stat& st) {
  if (has_nul(path)) return false;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

Result<Fd> open_beneath_by_components(int dir, std::string_view relative, int flags) {
  if (has_nul(relative)) return Error{kNulInPath};
  Fd current(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return os_error(errno);
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return os_error(EXDEV);
    const bool last = start >= relative.size();
    const int f =
        last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Fd next(::openat(current.get(), part.c_str(), f));
    if (next.get() < 0) return os_error(errno);
    current = std::move(next);
    if (last) return current;
  }
  if (flags & O_PATH) return current;
  Fd self(::openat(current.get(), ".", flags | O_CLOEXEC));
  if (self.get() < 0) return os_error(errno);
  return self;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> canonicalize(std::string_view path) {
  if (has_nul(path)) return Error{kNulInPath};
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!resolved) return os_error(errno);
  return std::string(resolved.get());
}

bool is_directory(std::string_view path) {
  struct stat st {};
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(std::string_view path) {
  struct stat st {};
  return stat_path(path, st) && S_ISREG(st.st_mode);
}

bool exists(std::string_view path) {
  struct stat st {};
  return stat_path(path, st);
}

bool within(std::string_view base, std::string_view path) {
  if (base == "/") return !path.empty() && path.front() == '/';
  if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

Result<Fd> open_directory(std::string_view path) {
  if (has_nul(path)) return Error{kNulInPath};
  Fd fd(::open(std::string(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  return fd;
}

Result<Fd> open_beneath(int dir, std::string_view relative, int flags) {
  if (has_nul(relative)) return Error{kNulInPath};
  const std::string rel = relative.empty() ? std::string(".") : std::string(relative);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  if (fd >= 0) return Fd(static_cast<int>(fd));
  const int err = errno;
  // Without openat2 (old kernel, or a sandbox that filters it) walk the path.
  if (err == ENOSYS || err == EPERM) return open_beneath_by_components(dir, relative, flags);
  return os_error(err);
}

std::string relative_to(std::string_view base, std::string_view path) {
  if (base == "/") return std::string(path.substr(1));
  if (path.size() <= base.size()) return std::string();
  return std::string(path.substr(base.size() + 1));
}

Result<std::string> read_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_regular_file(std::string_view path) {
  if (has_nul(path)) return Error{kNulInPath};
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  return read_regular(fd.get());
}

Result<std::uint64_t> regular_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  return static_cast<std::uint64_t>(st.st_size);
}

Result<Fd> open_regular_file(std::string_view path) {
  if (has_nul(path)) return Error{kNulInPath};
  Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  if (auto size = regular_size(fd.get()); !size) return std::move(size).take_error();
  return fd;
}

Result<std::size_t> read_at(int fd, std::uint64_t offset, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace brelvo::rules::fs
