#pragma once
// Finding the client's end of a loopback TCP connection, through the
// kernel's socket-diagnostics netlink interface or, where that cannot be
// used, its text tables (/proc/net/tcp and /proc/net/tcp6); and finding the
// process that holds a socket.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/result.h"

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

// Whether `row` is the client's end of a connection from `peer_address`:
// `peer_port` to the listener on `listen_port`: established, its local end
// the peer's address and port (IPv4-mapped IPv6 addresses equal to their
// IPv4 address), its remote port `listen_port`, and held by a file (inode
// not 0).
bool is_client_socket(const SocketRow& row, const boost::asio::ip::address& peer_address,
                      std::uint16_t peer_port, std::uint16_t listen_port);

// The first row of `rows` for which is_client_socket() holds: the established
// socket whose local end is `peer_address`:`peer_port` and
// whose remote port is `listen_port`: the client's end of a connection to
// the listener, not the listener's own end. IPv4-mapped IPv6 addresses
// compare equal to their IPv4 address.
std::optional<SocketRow> find_client_socket(const std::vector<SocketRow>& rows,
                                            const boost::asio::ip::address& peer_address,
                                            std::uint16_t peer_port, std::uint16_t listen_port);

// Both tables of this network namespace.
std::vector<SocketRow> read_socket_tables();

// The socket with the local end `local_address`:`local_port` and the remote
// end `remote_address`:`remote_port`, asked of the kernel by its addresses
// (one hash lookup, no table walk). An IPv4-mapped address is asked for as
// IPv4. The kernel may answer with a socket in any state. Absent when there
// is none; an error when the interface cannot be used or answers wrongly.
Result<std::optional<SocketRow>> diag_find_exact(const boost::asio::ip::address& local_address,
                                                 std::uint16_t local_port,
                                                 const boost::asio::ip::address& remote_address,
                                                 std::uint16_t remote_port);

// The first established socket of the family (AF_INET or AF_INET6) for
// which is_client_socket() holds, from the kernel's list of established
// sockets. Absent when there is none; an error when the interface cannot be
// used or answers wrongly.
Result<std::optional<SocketRow>> diag_find_in_dump(int family,
                                                   const boost::asio::ip::address& peer_address,
                                                   std::uint16_t peer_port,
                                                   std::uint16_t listen_port);

// The row find_client_socket(read_socket_tables(), ...) finds, asked of the
// socket-diagnostics interface: first by exact addresses, guessing the
// listener's address to be the peer's own (true of most loopback clients),
// then from the established sockets of the peer's family (both families
// for an IPv4 peer, whose socket may be an IPv6 one). An error when the
// interface cannot be used.
Result<std::optional<SocketRow>> diag_find_client_socket(
    const boost::asio::ip::address& peer_address, std::uint16_t peer_port,
    std::uint16_t listen_port);

// The client's end of the connection from `peer_address`:`peer_port` to
// the listener at `listener_address`:`listen_port` (the accepted socket's
// own address), found by its exact addresses, in whatever state it is: as
// an IPv4 socket and, for an IPv4 pair, as an IPv6 one with IPv4-mapped
// addresses. Absent when no such socket is listed (a connection that has
// ended, or one reset and no longer in the kernel's tables). An error when
// the interface cannot be used.
Result<std::optional<SocketRow>> diag_find_connection_end(
    const boost::asio::ip::address& peer_address, std::uint16_t peer_port,
    const boost::asio::ip::address& listener_address, std::uint16_t listen_port);

// diag_find_connection_end(), when what it finds is still the client's
// established end; absent otherwise.
Result<std::optional<SocketRow>> diag_find_connection(
    const boost::asio::ip::address& peer_address, std::uint16_t peer_port,
    const boost::asio::ip::address& listener_address, std::uint16_t listen_port);

// diag_find_connection(), or the text tables when the socket-diagnostics
// interface cannot be used.
std::optional<SocketRow> lookup_client_socket(const boost::asio::ip::address& peer_address,
                                              std::uint16_t peer_port,
                                              const boost::asio::ip::address& listener_address,
                                              std::uint16_t listen_port);

// diag_find_client_socket(), or the text tables when the socket-diagnostics
// interface cannot be used (no permission, not built into the kernel).
std::optional<SocketRow> lookup_client_socket(const boost::asio::ip::address& peer_address,
                                              std::uint16_t peer_port, std::uint16_t listen_port);

// One socket whose owner is wanted, for find_socket_owners().
struct OwnerQuery {
  std::uint64_t inode = 0;
  uid_t uid = 0;
  // When given, asked before the scan of all processes and again every few
  // dozen descriptors read while whole processes are read: once it answers
  // false (the socket is gone, so no process holds it) the owner is absent
  // and no more is read for it.
  std::function<bool()> still_open;
};

// For each query, a process that has the socket `inode` open, looking only
// at processes of its `uid`: the few processes found most recently are
// looked at first (one client process usually opens many connections), the
// descriptor that held the socket when last read before any other (then one
// read finds a socket seen while another was looked for), then the
// descriptors that held sockets noted with note_socket_ending(), then the
// other descriptors read before; then the processes that appeared since
// the last walk through all processes, then the others, each part highest
// process id first (a client just started). Absent when none can be seen.
// Each process's descriptors are read at most once for all the queries.
// Any thread.
std::vector<std::optional<pid_t>> find_socket_owners(const std::vector<OwnerQuery>& queries);

// Notes that the connection of the socket `inode` has ended at the
// listener's side, or waits for a next request that may never come, so
// that its holder is likely to close it soon: a
// client's next socket usually takes the descriptor number the last closed
// one freed, and find_socket_owners() reads the descriptor that held
// `inode` early. Only a guess (no answer comes from it); does nothing for
// a socket that was not seen in one of the processes looked at first.
// Any thread.
void note_socket_ending(std::uint64_t inode);

// How many descriptor links find_socket_owners() has read in this process
// so far (a count for tests and benchmarks). Any thread.
std::uint64_t links_read();

// find_socket_owners() for one socket.
std::optional<pid_t> find_socket_owner(std::uint64_t inode, uid_t uid,
                                       const std::function<bool()>& still_open = {});

// The path of the process's executable, without the " (deleted)" that the
// kernel adds for a replaced file. Absent when it cannot be read.
std::optional<std::string> executable_path(pid_t pid);

}  // namespace brelvo::client_app::proc_net
