#include "helper/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helper/durable_file.h"

namespace brelvo::helper {

namespace {

constexpr int kFirstActivatedFd = 3;

}  // namespace

bool socket_activated() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  return pid != nullptr && fds != nullptr && std::to_string(::getpid()) == pid &&
         std::atoi(fds) >= 1;
}

Result<int> activated_socket() {
  if (!socket_activated()) return Error{"the helper was not started by socket activation"};
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  int type = 0;
  int listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(kFirstActivatedFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      type != SOCK_SEQPACKET)
    return Error{"the activated socket is not a sequential-packet socket"};
  size = sizeof listening;
  if (::getsockopt(kFirstActivatedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      listening == 0)
    return Error{"the activated socket is not listening"};
  ::fcntl(kFirstActivatedFd, F_SETFD, FD_CLOEXEC);
  return kFirstActivatedFd;
}

Result<int> bind_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path)
    return Error{"socket path is too long: " + path.string()};
  std::memcpy(address.sun_path, path.c_str(), path.string().size());

  const auto dir = path.parent_path();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      return Error{"Cannot create " + dir.string() + ": " + errno_text(errno)};
    if (::geteuid() == 0 && ::chown(dir.c_str(), 0, 0) != 0)
      return Error{"Cannot give " + dir.string() + " to root: " + errno_text(errno)};
    if (::chmod(dir.c_str(), 0755) != 0)
      return Error{"Cannot set the mode of " + dir.string() + ": " + errno_text(errno)};
  } else if (!S_ISDIR(st.st_mode)) {
    return Error{dir.string() + " is not a directory"};
  }
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Error{path.string() + " exists and is not a socket"};
    if (::unlink(path.c_str()) != 0)
      return Error{"Cannot remove the stale socket " + path.string() + ": " + errno_text(errno)};
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{"Cannot create a socket: " + errno_text(errno)};
  // The mode comes last: a socket that has it takes connections.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::chmod(path.c_str(), 0666) != 0) {
    const int code = errno;
    ::close(fd);
    return Error{"Cannot listen on " + path.string() + ": " + errno_text(code)};
  }
  return fd;
}

}  // namespace brelvo::helper
