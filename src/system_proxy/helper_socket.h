#pragma once
// One connection to the privileged helper over its Unix-domain
// SOCK_SEQPACKET socket: one compact JSON object per packet, one reply
// packet per request, packets over 64 KiB refused on both sides.
//
// Before trusting the socket the connection checks that its directory is a
// directory owned by the helper's user and writable by nobody else (so no one
// else can put another socket there), that the socket file is owned by that
// user, and, once connected, that the peer process runs as that user
// (SO_PEERCRED). The expected user and path come from HelperEndpoint; the
// installed application uses installed_endpoint(), only tests build others.
//
// A HelperSocket is used by one thread at a time. The descriptor is
// close-on-exec, so child processes never hold the helper's session open.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "helper_protocol/protocol.h"

namespace brelvo::system_proxy {

using helper_protocol::kMaxPacketBytes;

struct HelperEndpoint {
  std::filesystem::path socket_path;
  uid_t helper_uid = 0;  // owner of the socket and its directory, and the peer's uid
};

// The helper's socket (helper_protocol::kSocketPath), owned by root.
HelperEndpoint installed_endpoint();

// Why an exchange failed. `closed`: the helper ended the connection (or it was
// reset) before a reply, which is how it refuses a client; `unreachable`: no
// one listens at the path (connect saw ENOENT or ECONNREFUSED).
struct SocketFault {
  enum class Kind { closed, unreachable, timed_out, failed };
  Kind kind = Kind::failed;
  std::string text;  // what went wrong, for a person
};

using Deadline = std::chrono::steady_clock::time_point;

class HelperSocket {
 public:
  // Connects to `endpoint` and checks the socket and its peer as described
  // above. Fails with `unreachable`, `timed_out` (the listener's queue stayed
  // full until `deadline`) or `failed` (any check or other error).
  static Result<HelperSocket, SocketFault> connect(const HelperEndpoint& endpoint,
                                                   Deadline deadline);

  HelperSocket(HelperSocket&& other) noexcept;
  HelperSocket& operator=(HelperSocket&& other) noexcept;
  HelperSocket(const HelperSocket&) = delete;
  HelperSocket& operator=(const HelperSocket&) = delete;
  ~HelperSocket();  // closes the connection, which ends any session it leases

  // Sends `request` as one packet and returns the one reply packet's text,
  // waiting until `deadline` at most. A request over kMaxPacketBytes is not
  // sent (`failed`); a reply over it is refused (`failed`). After any
  // failure the connection is of no further use.
  Result<std::string, SocketFault> exchange(std::string_view request, Deadline deadline);

 private:
  explicit HelperSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace brelvo::system_proxy
