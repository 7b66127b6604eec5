#pragma once
// Reading a client's request, and what becomes of one that does not read:
// the limits of the read, the record of a request whose body stalled, and
// the refusal of an invalid one (answered, recorded, the connection drained
// for its close). Shared by a connection's first request and the requests
// of an intercepted tunnel.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request_meta.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/reader/http_reader.h"
#include "proxy/reader/read_error.h"

namespace brelvo::proxy {

// The limits of a client request's read: its head whole within 60 s however
// it trickles in, its body at the peers' pace (proxy/upstream/peer_limits.h),
// and with `quiet_idle` an idle time-out before any byte as a quiet end.
ReadLimits request_limits(bool quiet_idle);

// Records the flow of a request whose head came but whose body did not come
// in time (`error.partial`; `tunnel` the CONNECT of the tunnel it came in,
// or null), with nothing written to the client. Returns the flow's error
// text (or the store's failure, printed by record_failed_flow).
boost::asio::awaitable<std::string> record_stalled_request(const ReadError& error,
                                                           const http::RequestMeta* tunnel,
                                                           const ConnectionContext& connection);

// What could be read of a refused request, for its flow.
std::optional<http::RequestMeta> meta_of_refused(std::string_view raw,
                                                 const http::RequestMeta* tunnel);

// Answers a request that is refused before any rule sees it (invalid, or
// addressed to this proxy) and stores its flow with the category and the
// text as error. The flow has what could be read of the request. The
// connection is then drained for its close: its sending side is ended and
// what the client still sends is read (at most 1 MiB, for at most 1 s, until
// its end of stream), since closing with input unread sends the client a
// reset, which can destroy the answer before the client has read it.
// Returns the flow's error text (or the store's, when storing failed).
// Defined for tcp::socket and TlsClient.
template <class Client>
boost::asio::awaitable<std::string> refuse(Client& client, std::string_view raw,
                                           std::optional<http::RequestMeta> meta,
                                           const ConnectionContext& connection, int status,
                                           std::string_view category, std::string_view text);

// Refuses a request that the parser refused (`read.invalid`; `tunnel` the
// CONNECT of the tunnel it came in, or null): 501 for a transfer coding it
// cannot take apart, 431 for a head past its limits, else 400. The flow of
// a head past the limits keeps only its request line, so that it does not
// hold what the limits keep out. Returns what refuse() returns. Defined for
// tcp::socket and TlsClient.
template <class Client>
boost::asio::awaitable<std::string> refuse_invalid(Client& client, const ReadMessage& read,
                                                   const http::RequestMeta* tunnel,
                                                   const ConnectionContext& connection);

}  // namespace brelvo::proxy
