#pragma once
// Opening one upstream connection, timed: resolve the host, connect to the
// resolved addresses one after another, and for HTTPS run the client side of
// the TLS handshake against the platform trust store (proxy/upstream_tls.h).
// Every forwarded request, passthrough tunnel, replay and composed request
// gets a new connection from here; nothing is pooled or reused.
//
// No time limit is set on the lookup, the connection attempts or the
// handshake: a stalled attempt lasts until the system or the peer ends it.
// Cancelling the awaiting coroutine (or destroying it) closes every socket
// opened so far. The lookup runs getaddrinfo on a blocking pool shared by
// the process, so lookups never hold the caller's threads and never queue
// behind one another.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "model/flow.h"
#include "proxy/upstream/proxy_io.h"

namespace brelvo::proxy {

// A connected upstream stream with the phases of opening it.
struct UpstreamConnection {
  std::unique_ptr<ProxyIo> io;
  // dns_ms, connect_ms and tls_ms; a phase that did not take place is
  // absent (dns_ms for an IP literal, tls_ms without TLS). ttfb_ms and
  // download_ms are left to the caller.
  model::Timing timing;
};

// Connects to host:port, with the TLS handshake when `tls` is set.
//
// `host` is the target host as the callers hold it. An IPv4 literal, an IPv6
// literal, or an IPv6 literal in square brackets ("[::1]", the way URLs and
// Host headers write it) is connected to directly, without a lookup; anything
// else goes to the system resolver. With TLS a name is sent as SNI and
// checked against the certificate's DNS names; an IP literal sends no SNI and
// is checked against the certificate's IP addresses. No ALPN is offered.
//
// Failure texts:
//   lookup failed                 "dns error: {}" with the resolver's reason,
//                                 e.g. "dns error: Name or service not known"
//   lookup found nothing          "DNS resolved no addresses for {host}"
//   every address failed          the last attempt's text, e.g.
//                                 "Connection refused (os error 111)"
//   host not usable as TLS name   "invalid TLS name: invalid dns name"
//   handshake failed              "upstream TLS: {}", where a failed
//                                 certificate check reads "invalid peer
//                                 certificate: {OpenSSL's verify reason}",
//                                 e.g. "... unable to get local issuer
//                                 certificate", "... hostname mismatch",
//                                 "... IP address mismatch"
boost::asio::awaitable<Result<UpstreamConnection>> connect_stream_measured(std::string host,
                                                                           std::uint16_t port,
                                                                           bool tls);

// Tries the addresses in order and returns the first connected socket
// (TCP_NODELAY set, close-on-exec). The failure text is that of the last
// attempt, or "no addresses to connect" for an empty list.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_any(
    std::vector<boost::asio::ip::tcp::endpoint> addresses);

// Resolves `host` with getaddrinfo on the blocking pool; the addresses carry
// `port` and keep the resolver's order. Fails with "dns error: {}" or
// "DNS resolved no addresses for {host}".
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_host(
    std::string host, std::uint16_t port);

// The address that `host` writes literally: dotted-quad IPv4, IPv6 text, or
// IPv6 text in square brackets. Anything else (names, IPv6 with a zone,
// shortened or zero-padded IPv4 forms) is nullopt.
std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view host);

// Whether `name` can be sent as a TLS server name: labels of 1 to 63 ASCII
// letters, digits, '-' or '_', not beginning or ending with '-', separated by
// single dots (one trailing dot allowed), at most 253 characters.
bool is_valid_dns_name(std::string_view name);

}  // namespace brelvo::proxy
