#pragma once
// Which local application opened a proxied connection. The proxy announces
// each accepted connection with record(); one lookup thread (with at most
// kMaxLookups lookups admitted at once) finds the process behind the
// client's end of the TCP connection (through the kernel's socket
// diagnostics and /proc) and files its name under the connection id; the
// user interface reads the names with list().
//
// All functions may be called from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace brelvo::client_app {

struct ClientApp {
  std::string name;                 // the bundle's name, or the executable's file name
  std::optional<std::string> icon;  // a PNG data URL; always absent on Linux

  // {"name":...,"icon":...}, an absent icon written as null.
  std::string body() const;
  bool operator==(const ClientApp&) const = default;
};

// Most lookups in progress at once; a connection that arrives while this
// many are is never looked up. One thread runs them, all those waiting
// together.
inline constexpr int kMaxLookups = 4;
// The connection map is emptied when an insert finds more entries than this.
inline constexpr std::size_t kMaxConnections = 8192;

// Starts the lookup of the client behind `connection_id` and returns at
// once. Only loopback peers are looked up (IPv4 127.0.0.0/8, IPv6 ::1; an
// IPv4-mapped IPv6 address does not count). `listen_port` is the port of the
// listener that accepted the connection. Never fails and never affects the
// connection.
// `listener_address`, when given, is the accepted socket's own address,
// which lets the lookup ask for the connection by its exact addresses.
void record(const std::string& connection_id, const boost::asio::ip::tcp::endpoint& peer,
            std::uint16_t listen_port,
            std::optional<boost::asio::ip::address> listener_address = std::nullopt);

// Tells the lookup that the proxy is done with `connection_id` (one given
// to record()): its client is likely to close its socket now, and a client
// that connects again usually gets the descriptor number that close frees,
// which the lookup of its next connection then reads first. Changes no
// answer. Cheap for an id that was never looked up.
void ended(const std::string& connection_id);

// Tells the lookup that an answer on `connection_id` has gone out whole and
// the connection now waits for its client's next request: a client that
// sent its last one closes its socket now, well before ended() comes (an
// intercepted tunnel stores its flow before it reads on), and its next
// connection usually gets the descriptor number that close frees. Changes
// no answer. Cheap for an id that was never looked up, or whose lookup has
// not found its socket yet.
void answered(const std::string& connection_id);

// Copies of the entries for those of `ids` that have one.
std::map<std::string, ClientApp> list(const std::vector<std::string>& ids);

// Files `app` under `connection_id`, replacing an earlier entry; when the map
// already holds more than kMaxConnections entries it is emptied first.
void remember(const std::string& connection_id, ClientApp app);

// The application that owns the client's end of the connection from `peer`
// to the local listener on `listen_port`: the process whose socket has the
// peer's address and port as its local end and `listen_port` as its remote
// port. Absent when no such socket or process can be found (for example
// when the process belongs to another user). Blocks on kernel requests and
// /proc reads.
// With `listener_address` (the accepted socket's own address) the socket is
// asked for by its exact addresses.
std::optional<ClientApp> lookup(
    const boost::asio::ip::tcp::endpoint& peer, std::uint16_t listen_port,
    std::optional<boost::asio::ip::address> listener_address = std::nullopt);

// One connection for lookup_all(), as lookup() takes it.
struct LookupQuery {
  boost::asio::ip::tcp::endpoint peer;
  std::uint16_t listen_port = 0;
  std::optional<boost::asio::ip::address> listener_address;
};

// lookup() for each of `queries`, in their order; the descriptors of each
// process looked at are read once for all of them.
std::vector<std::optional<ClientApp>> lookup_all(const std::vector<LookupQuery>& queries);

// The application named by an executable path: when the path lies inside
// an application bundle ("X.app/Contents/..."), the outermost bundle's name
// without ".app", else the path's last component. Absent for a path without
// a last component. The icon is always absent.
std::optional<ClientApp> app_from_executable(std::string_view path);

// Blocks until no lookup is running. For tests and orderly shutdown.
void wait_for_lookups();

// Replaces lookup() in the lookup threads (tests only); an empty function
// restores it.
using LookupFunction =
    std::function<std::optional<ClientApp>(const boost::asio::ip::tcp::endpoint&, std::uint16_t)>;
void set_lookup_for_testing(LookupFunction lookup);

}  // namespace brelvo::client_app
