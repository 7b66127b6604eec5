// The client's socket asked of the kernel's socket-diagnostics netlink
// interface (NETLINK_SOCK_DIAG): one hash lookup by exact addresses, or a
// walk of the established sockets only, instead of formatting and parsing
// the whole text of /proc/net/tcp{,6}.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "client_app/proc_net.h"
#include "platform/os_error.h"

namespace brelvo::client_app::proc_net {
namespace {

namespace ip = boost::asio::ip;

// Most datagrams one answer may take; a dump of a busy host's established
// sockets stays far below this (each datagram carries hundreds of sockets).
constexpr int kMaxDatagrams = 1 << 16;
// The kernel fills dump datagrams up to 32 KiB; twice that leaves room.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// Writes `address` into a socket id's address words (network byte order).
void put_address(const ip::address& address, __be32 (&words)[4]) {
  std::memset(words, 0, sizeof words);
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  }
}

bool take_address(int family, const __be32 (&words)[4], ip::address& address) {
  if (family == AF_INET) {
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    address = ip::address_v4(bytes);
    return true;
  }
  if (family == AF_INET6) {
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    address = ip::address_v6(bytes);
    return true;
  }
  return false;
}

// The row of one inet_diag_msg payload; false for one too short or of a
// family other than IPv4 or IPv6.
bool parse_diag_message(const unsigned char* payload, std::size_t size, SocketRow& row) {
  inet_diag_msg msg;
  if (size < sizeof msg) return false;
  std::memcpy(&msg, payload, sizeof msg);
  if (!take_address(msg.idiag_family, msg.id.idiag_src, row.local)) return false;
  if (!take_address(msg.idiag_family, msg.id.idiag_dst, row.remote)) return false;
  row.local_port = ntohs(msg.id.idiag_sport);
  row.remote_port = ntohs(msg.id.idiag_dport);
  row.state = msg.idiag_state;
  row.uid = msg.idiag_uid;
  row.inode = msg.idiag_inode;
  return true;
}

Error failure(std::string_view what, int errno_value) {
  return Error{"Socket diagnostics: " + std::string(what) + ": " +
               platform::os_error_text(errno_value)};
}

Error malformed() { return Error{"Socket diagnostics: malformed answer from the kernel"}; }

// One netlink socket to the kernel's socket diagnostics, closed on
// destruction. Requests are answered one at a time, in order.
class DiagSocket {
 public:
  static Result<DiagSocket> open() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return failure("socket", errno);
    DiagSocket socket(fd);
    // The kernel answers within the send and the receives; the timeout only
    // keeps a wrong answer from blocking a lookup thread for good.
    const timeval timeout{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
      return failure("setsockopt", errno);
    return socket;
  }

  DiagSocket(DiagSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), seq_(other.seq_), storage_(std::move(other.storage_)) {}
  DiagSocket& operator=(DiagSocket&&) = delete;
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends one request for TCP sockets of `family`: the one with the exact
  // addresses in `id` when `dump` is false, else all established ones.
  // Returns the request's sequence number.
  Result<std::uint32_t> send(int family, const inet_diag_sockid& id, bool dump) {
    DiagRequest request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags =
        static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    request.header.nlmsg_seq = ++seq_;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << TCP_ESTABLISHED;
    request.body.id = id;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    for (;;) {
      const ssize_t n = ::sendto(fd_, &request, sizeof request, 0,
                                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
      if (n == static_cast<ssize_t>(sizeof request)) return request.header.nlmsg_seq;
      if (n < 0 && errno == EINTR) continue;
      return failure("send", n < 0 ? errno : EIO);
    }
  }

  // Reads the answer to request `seq`, calling `on_row` for each socket in
  // it until `on_row` returns true (the answer's remaining datagrams are
  // then left unread; the next request has another sequence number) or the
  // answer ends. The result is the kernel's error number for the request
  // (0 for none), or an error when the answer cannot be read or is
  // malformed. An exact request's answer ends with its one socket.
  template <class OnRow>
  Result<int> receive(std::uint32_t seq, bool dump, OnRow on_row) {
    unsigned char* buffer = reinterpret_cast<unsigned char*>(storage_.data());
    for (int datagrams = 0; datagrams < kMaxDatagrams; ++datagrams) {
      sockaddr_nl from;
      std::memset(&from, 0, sizeof from);
      iovec iov{buffer, kReceiveBuffer};
      msghdr message;
      std::memset(&message, 0, sizeof message);
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &iov;
      message.msg_iovlen = 1;
      const ssize_t received = ::recvmsg(fd_, &message, 0);
      if (received < 0) {
        if (errno == EINTR) continue;
        return failure("receive", errno);
      }
      if (message.msg_flags & MSG_TRUNC) return malformed();
      if (message.msg_namelen != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)
        continue;  // not from the kernel

      const std::size_t size = static_cast<std::size_t>(received);
      std::size_t offset = 0;
      while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, buffer + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset)
          return malformed();
        const unsigned char* payload = buffer + offset + NLMSG_HDRLEN;
        const std::size_t payload_size =
            header.nlmsg_len - std::min<std::size_t>(header.nlmsg_len, NLMSG_HDRLEN);
        offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - offset);
        if (header.nlmsg_seq != seq) continue;  // an earlier request's leftovers

        if (header.nlmsg_type == NLMSG_ERROR) {
          int error = 0;
          if (payload_size < sizeof error) return malformed();
          std::memcpy(&error, payload, sizeof error);
          if (error > 0) return malformed();
          return -error;  // 0: an acknowledgement, the answer's end
        }
        if (header.nlmsg_type == NLMSG_DONE) {
          int result = 0;
          if (payload_size >= sizeof result) std::memcpy(&result, payload, sizeof result);
          return result < 0 ? -result : 0;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        SocketRow row;
        if (!parse_diag_message(payload, payload_size, row)) return malformed();
        if (on_row(row) || !dump) return 0;
      }
    }
    return malformed();
  }

 private:
  explicit DiagSocket(int fd) : fd_(fd), storage_(kReceiveBuffer / sizeof(std::uint32_t)) {}
  int fd_;
  std::uint32_t seq_ = 0;
  // nlmsghdr-aligned storage for answers; read through memcpy, so the
  // kernel's lengths are only ever used as checked offsets into it.
  std::vector<std::uint32_t> storage_;
};

// Runs `ask` with a socket of its own.
template <class Ask>
Result<std::optional<SocketRow>> with_new_socket(Ask ask) {
  auto socket = DiagSocket::open();
  if (!socket) return std::move(socket).take_error();
  return ask(*socket);
}

// Runs `ask`, which sends exact requests only, with this thread's socket:
// opened on first use and kept for the next such requests (an exact
// request's answer is read whole, so nothing of it is left behind). After a
// failure the next request opens a new one. A dump, which may be left
// unread, takes a socket of its own instead.
template <class Ask>
Result<std::optional<SocketRow>> with_kept_socket(Ask ask) {
  thread_local std::optional<DiagSocket> kept;
  if (!kept) {
    auto opened = DiagSocket::open();
    if (!opened) return std::move(opened).take_error();
    kept.emplace(std::move(opened).value());
  }
  Result<std::optional<SocketRow>> answer = ask(*kept);
  if (!answer) kept.reset();
  return answer;
}

inet_diag_sockid socket_id(const ip::address& local, std::uint16_t local_port,
                           const ip::address& remote, std::uint16_t remote_port) {
  inet_diag_sockid id;
  std::memset(&id, 0, sizeof id);
  id.idiag_sport = htons(local_port);
  id.idiag_dport = htons(remote_port);
  put_address(local, id.idiag_src);
  put_address(remote, id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

// The exact request for the connection between the two addresses, asked as
// sockets of `family` (an IPv4 pair as IPv4-mapped IPv6 addresses for
// AF_INET6).
Result<std::optional<SocketRow>> find_exact_as(DiagSocket& socket, int family,
                                               const ip::address& local, std::uint16_t local_port,
                                               const ip::address& remote,
                                               std::uint16_t remote_port) {
  const auto as_family = [family](const ip::address& a) -> ip::address {
    const ip::address plain = unmapped(a);
    if (family == AF_INET6 && plain.is_v4())
      return ip::make_address_v6(ip::v4_mapped, plain.to_v4());
    return plain;
  };
  auto seq = socket.send(
      family, socket_id(as_family(local), local_port, as_family(remote), remote_port), false);
  if (!seq) return std::move(seq).take_error();
  std::optional<SocketRow> found;
  auto error = socket.receive(*seq, false, [&](const SocketRow& row) {
    found = row;
    return true;
  });
  if (!error) return std::move(error).take_error();
  if (*error == ENOENT) return std::optional<SocketRow>();
  if (*error != 0) return failure("exact request", *error);
  return found;
}

// An exact request on `socket`. The kernel answers ENOENT for no such socket.
Result<std::optional<SocketRow>> find_exact(DiagSocket& socket, const ip::address& local,
                                            std::uint16_t local_port, const ip::address& remote,
                                            std::uint16_t remote_port) {
  const ip::address l = unmapped(local);
  const ip::address r = unmapped(remote);
  if (l.is_v4() != r.is_v4())
    return std::optional<SocketRow>();  // no socket joins the two families
  return find_exact_as(socket, l.is_v4() ? AF_INET : AF_INET6, l, local_port, r, remote_port);
}

Result<std::optional<SocketRow>> find_in_dump(DiagSocket& socket, int family,
                                              const ip::address& peer_address,
                                              std::uint16_t peer_port, std::uint16_t listen_port) {
  // The kernel skips established sockets whose ports differ from those of
  // a dump request's id when they are not 0 (kernels that do not, list all:
  // every row is checked here anyway).
  inet_diag_sockid ports;
  std::memset(&ports, 0, sizeof ports);
  ports.idiag_sport = htons(peer_port);
  ports.idiag_dport = htons(listen_port);
  ports.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ports.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  auto seq = socket.send(family, ports, true);
  if (!seq) return std::move(seq).take_error();
  std::optional<SocketRow> found;
  auto error = socket.receive(*seq, true, [&](const SocketRow& row) {
    if (!is_client_socket(row, peer_address, peer_port, listen_port)) return false;
    found = row;
    return true;
  });
  if (!error) return std::move(error).take_error();
  if (*error != 0) return failure("dump request", *error);
  return found;
}

}  // namespace

Result<std::optional<SocketRow>> diag_find_connection_end(const ip::address& peer_address,
                                                          std::uint16_t peer_port,
                                                          const ip::address& listener_address,
                                                          std::uint16_t listen_port) {
  const ip::address peer = unmapped(peer_address);
  const ip::address listener = unmapped(listener_address);
  if (peer.is_v4() != listener.is_v4()) return std::optional<SocketRow>();
  return with_kept_socket([&](DiagSocket& socket) -> Result<std::optional<SocketRow>> {
    // An IPv4 client's socket may also be an IPv6 one with IPv4-mapped addresses.
    for (int family : {peer.is_v4() ? AF_INET : AF_INET6, peer.is_v4() ? AF_INET6 : 0}) {
      if (family == 0) break;
      auto found = find_exact_as(socket, family, peer, peer_port, listener, listen_port);
      if (!found || *found) return found;
    }
    return std::optional<SocketRow>();
  });
}

Result<std::optional<SocketRow>> diag_find_connection(const ip::address& peer_address,
                                                      std::uint16_t peer_port,
                                                      const ip::address& listener_address,
                                                      std::uint16_t listen_port) {
  auto found = diag_find_connection_end(peer_address, peer_port, listener_address, listen_port);
  // The connection itself: the client's end unless it has ended.
  if (found && *found && !is_client_socket(**found, peer_address, peer_port, listen_port))
    return std::optional<SocketRow>();
  return found;
}

Result<std::optional<SocketRow>> diag_find_exact(const ip::address& local_address,
                                                 std::uint16_t local_port,
                                                 const ip::address& remote_address,
                                                 std::uint16_t remote_port) {
  return with_kept_socket([&](DiagSocket& socket) {
    return find_exact(socket, local_address, local_port, remote_address, remote_port);
  });
}

Result<std::optional<SocketRow>> diag_find_in_dump(int family, const ip::address& peer_address,
                                                   std::uint16_t peer_port,
                                                   std::uint16_t listen_port) {
  if (family != AF_INET && family != AF_INET6)
    return Error{"Socket diagnostics: unknown address family"};
  return with_new_socket([&](DiagSocket& socket) {
    return find_in_dump(socket, family, peer_address, peer_port, listen_port);
  });
}

Result<std::optional<SocketRow>> diag_find_client_socket(const ip::address& peer_address,
                                                         std::uint16_t peer_port,
                                                         std::uint16_t listen_port) {
  return with_new_socket([&](DiagSocket& socket) -> Result<std::optional<SocketRow>> {
    // The guess: the client connected to its own address. When wrong, or
    // when the socket with those addresses is not the client's (not
    // established, say), the list of established sockets decides.
    auto exact = find_exact(socket, peer_address, peer_port, peer_address, listen_port);
    if (!exact) return exact;
    if (*exact && is_client_socket(**exact, peer_address, peer_port, listen_port)) return exact;

    // An IPv4 client's socket may be an IPv6 one with IPv4-mapped addresses,
    // listed with the IPv6 sockets; an IPv6 client's is never an IPv4 one.
    const bool v4 = unmapped(peer_address).is_v4();
    for (int family : {v4 ? AF_INET : AF_INET6, v4 ? AF_INET6 : 0}) {
      if (family == 0) break;
      auto found = find_in_dump(socket, family, peer_address, peer_port, listen_port);
      if (!found || *found) return found;
    }
    return std::optional<SocketRow>();
  });
}

std::optional<SocketRow> lookup_client_socket(const ip::address& peer_address,
                                              std::uint16_t peer_port,
                                              const ip::address& listener_address,
                                              std::uint16_t listen_port) {
  auto found = diag_find_connection(peer_address, peer_port, listener_address, listen_port);
  if (found) return *found;
  return find_client_socket(read_socket_tables(), peer_address, peer_port, listen_port);
}

std::optional<SocketRow> lookup_client_socket(const ip::address& peer_address,
                                              std::uint16_t peer_port, std::uint16_t listen_port) {
  auto found = diag_find_client_socket(peer_address, peer_port, listen_port);
  if (found) return *found;
  return find_client_socket(read_socket_tables(), peer_address, peer_port, listen_port);
}

}  // namespace brelvo::client_app::proc_net
