#pragma once
// Reading the kernel's TCP socket tables (/proc/net/tcp and /proc/net/tcp6)
// and finding the process that holds a socket.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace brelvo::client_app::proc_net {

struct SocketRow {
  boost::asio::ip::address local;
  std::uint16_t local_port = 0;
  boost::asio::ip::address remote;
  std::uint16_t remote_port = 0;
  int state = 0;  // 1 = ESTABLISHED
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

// The rows of one table's text; the header line and lines that do not
// parse are skipped.
std::vector<SocketRow> parse_socket_table(std::string_view text, bool ipv6);

// The established socket whose local end is `peer_address`:`peer_port` and
// whose remote port is `listen_port`: the client's end of a connection to
// the listener, not the listener's own end. IPv4-mapped IPv6 addresses
// compare equal to their IPv4 address.
std::optional<SocketRow> find_client_socket(const std::vector<SocketRow>& rows,
                                            const boost::asio::ip::address& peer_address,
                                            std::uint16_t peer_port, std::uint16_t listen_port);

// Both tables of this network namespace.
std::vector<SocketRow> read_socket_tables();

// A process that has the socket `inode` open, looking only at processes of
// `uid`. Absent when none can be seen.
std::optional<pid_t> find_socket_owner(std::uint64_t inode, uid_t uid);

// The path of the process's executable, without the " (deleted)" that the
// kernel adds for a replaced file. Absent when it cannot be read.
std::optional<std::string> executable_path(pid_t pid);

}  // namespace brelvo::client_app::proc_net
