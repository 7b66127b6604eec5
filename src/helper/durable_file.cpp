#include "helper/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brelvo::helper {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Error failed(std::string_view step, const std::filesystem::path& path, int code) {
  return Error{std::string(step) + " " + path.string() + ": " + errno_text(code)};
}

}  // namespace

std::string errno_text(int code) { return std::strerror(code); }

Result<> write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                            mode_t mode) {
  const std::filesystem::path temp = path.string() + ".tmp";
  // A temporary file left by a crash; unlink never follows a link.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return failed("Cannot remove", temp, errno);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return failed("Cannot create", temp, errno);
  auto drop = [&](Error error) {
    ::unlink(temp.c_str());
    return error;
  };
  if (::fchmod(fd.get(), mode) != 0) return drop(failed("Cannot set the mode of", temp, errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(failed("Cannot write", temp, errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return drop(failed("Cannot flush", temp, errno));
  if (::close(fd.release()) != 0) return drop(failed("Cannot close", temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return drop(failed("Cannot rename", temp, errno));
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0) return failed("Cannot flush", dir, errno);
  return {};
}

Result<FileRead> read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Error{"missing"};
    return failed("Cannot open", path, errno);
  }
  FileRead out;
  if (::fstat(fd.get(), &out.status) != 0) return failed("Cannot inspect", path, errno);
  if (!S_ISREG(out.status.st_mode)) return Error{path.string() + " is not a regular file"};
  if (static_cast<std::size_t>(out.status.st_size) > max_bytes)
    return Error{path.string() + " is too large"};
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("Cannot read", path, errno);
    if (n == 0) break;
    out.bytes.append(chunk, static_cast<std::size_t>(n));
    if (out.bytes.size() > max_bytes) return Error{path.string() + " is too large"};
  }
  return out;
}

}  // namespace brelvo::helper
