#pragma once
// The passthrough road of a connection: a CONNECT to a host that is not
// intercepted. The proxy connects to the host, answers the CONNECT, and
// relays bytes both ways unchanged, recording the tunnel as one flow.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/upstream/relay.h"

namespace brelvo::proxy {

// Serves the passthrough tunnel of the CONNECT `meta` (`flow` its flow,
// `early` the bytes the client sent behind its head). An unreachable host
// gets the 502 of unreachable_answer and its flow is stored with the connect
// error. Otherwise the CONNECT is answered, the ClientHello's SNI and ALPN
// are noted, the early bytes go first and the relay runs (relay_passthrough)
// until one side ends; the flow (origin "passthrough", the note
// kPassthroughNote, the connect's times, the bytes each way, and for a failed
// write "直通中继错误：{}") is stored then. Fails with the connect error, a
// read error of the relay, a failed write, or the store's error.
boost::asio::awaitable<Result<>> passthrough(boost::asio::ip::tcp::socket& client, model::Flow flow,
                                             const http::RequestMeta& meta, std::string early,
                                             const ConnectionContext& connection);

// Copies bytes both ways between the client and the upstream server
// (relay_both_ways, proxy/upstream/relay.h) until one side ends: at the
// first end of stream the other side's writing half is shut down and the
// relay ends. A failed write or read ends it too. The counters grow by every
// byte written to the other side. Returns the end of the first pump that
// ended.
boost::asio::awaitable<RelayEnd> relay_passthrough(boost::asio::ip::tcp::socket& client,
                                                   ProxyIo& upstream,
                                                   std::uint64_t& client_to_upstream,
                                                   std::uint64_t& upstream_to_client);

}  // namespace brelvo::proxy
