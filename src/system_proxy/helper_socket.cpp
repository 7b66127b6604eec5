#include "system_proxy/helper_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace brelvo::system_proxy {
namespace {

using Kind = SocketFault::Kind;

SocketFault fault(Kind kind, std::string text) { return SocketFault{kind, std::move(text)}; }

SocketFault os_fault(Kind kind, std::string_view what, int err) {
  return fault(kind, std::string(what) + ": " + platform::os_error_text(err));
}

int remaining_ms(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The socket's directory and the socket file must belong to the helper's
// user, and the directory must be writable by that user alone. None when
// they pass.
std::optional<SocketFault> check_socket_path(const HelperEndpoint& endpoint) {
  const std::filesystem::path dir = endpoint.socket_path.parent_path();
  const std::string path = endpoint.socket_path.string();
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    const Kind kind = err == ENOENT ? Kind::unreachable : Kind::failed;
    return os_fault(kind, "cannot inspect " + dir.string(), err);
  }
  if (!S_ISDIR(st.st_mode)) return fault(Kind::failed, dir.string() + " is not a directory");
  if (st.st_uid != endpoint.helper_uid)
    return fault(Kind::failed, dir.string() + " is not owned by the helper's user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fault(Kind::failed, dir.string() + " is writable by other users");
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    const Kind kind = err == ENOENT ? Kind::unreachable : Kind::failed;
    return os_fault(kind, "cannot connect to " + path, err);
  }
  if (!S_ISSOCK(st.st_mode)) return fault(Kind::failed, path + " is not a socket");
  if (st.st_uid != endpoint.helper_uid)
    return fault(Kind::failed, path + " is not owned by the helper's user");
  return std::nullopt;
}

}  // namespace

HelperEndpoint installed_endpoint() {
  return HelperEndpoint{std::filesystem::path(helper_protocol::kSocketPath), 0};
}

Result<HelperSocket, SocketFault> HelperSocket::connect(const HelperEndpoint& endpoint,
                                                        Deadline deadline) {
  const std::string path = endpoint.socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return fault(Kind::failed, "the socket path is empty or too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());

  if (auto refused = check_socket_path(endpoint)) return *std::move(refused);

  HelperSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (socket.fd_ < 0) {
    const int err = errno;
    return os_fault(Kind::failed, "cannot create a socket", err);
  }
  // A full listen queue makes connect wait; the send time-out bounds that.
  const int wait_ms = std::max(remaining_ms(deadline), 1);
  timeval limit{wait_ms / 1000, static_cast<suseconds_t>((wait_ms % 1000) * 1000)};
  if (::setsockopt(socket.fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return os_fault(Kind::failed, "cannot set the socket's time-out", errno);
  if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    if (err == EAGAIN || err == EINPROGRESS)
      return fault(Kind::timed_out, "the helper did not accept the connection in time");
    const Kind kind = err == ENOENT || err == ECONNREFUSED ? Kind::unreachable : Kind::failed;
    return os_fault(kind, "cannot connect to " + path, err);
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket.fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return os_fault(Kind::failed, "cannot identify the helper process", errno);
  if (peer.uid != endpoint.helper_uid)
    return fault(Kind::failed, "the process at " + path + " does not run as the helper's user");
  return socket;
}

HelperSocket::HelperSocket(HelperSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HelperSocket& HelperSocket::operator=(HelperSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HelperSocket::~HelperSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, SocketFault> HelperSocket::exchange(std::string_view request,
                                                        Deadline deadline) {
  if (request.size() > kMaxPacketBytes)
    return fault(Kind::failed, "the request is larger than 64 KiB");
  for (;;) {
    const ssize_t sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) return fault(Kind::timed_out, "the request could not be sent in time");
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN)
      return fault(Kind::closed, "the helper closed the connection");
    return os_fault(Kind::failed, "cannot send the request", err);
  }
  std::vector<char> buffer(kMaxPacketBytes);
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return os_fault(Kind::failed, "cannot wait for the reply", errno);
    }
    if (polled == 0) return fault(Kind::timed_out, "no reply in time");
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      if (err == ECONNRESET) return fault(Kind::closed, "the helper closed the connection");
      return os_fault(Kind::failed, "cannot read the reply", err);
    }
    if (got == 0) return fault(Kind::closed, "the helper closed the connection without a reply");
    if ((message.msg_flags & MSG_TRUNC) != 0)
      return fault(Kind::failed, "the reply is larger than 64 KiB");
    return std::string(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace brelvo::system_proxy
