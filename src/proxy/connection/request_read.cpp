#include "proxy/connection/request_read.h"

#include <chrono>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/mono_clock.h"
#include "http/lenient_message.h"
#include "http/request_forms.h"
#include "proxy/exchange/client_stream.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/forward/flow_start.h"
#include "proxy/upstream/peer_limits.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A request head must come whole within this time, however it trickles in.
constexpr auto kHeadTimeout = std::chrono::seconds(60);
// What is read and dropped of a refused client's further input before its
// connection is closed.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 1024 * 1024;

// Ends the sending side of a connection whose error answer has been written
// and reads what the client still sends (at most kDrainBytes, for at most
// kDrainTime, until its end of stream) before the caller closes it. Closing
// with input unread sends the client a reset, which can destroy the answer
// before the client has read it. A TLS client is drained below its session:
// the connection is closed after this anyway.
net::awaitable<void> drain_before_close(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  const auto deadline = base::MonoClock::now() + kDrainTime;
  ReadArea area(8192);
  net::steady_timer timer(co_await net::this_coro::executor);
  std::size_t drained = 0;
  while (drained < kDrainBytes) {
    const auto left = deadline - base::MonoClock::now();
    if (left <= base::MonoClock::duration::zero()) break;
    auto read = co_await detail::timed_read(socket, area.buffer(), timer, left);
    if (!read) break;
    const auto [ec, n] = *read;
    if (ec || n == 0) break;
    drained += n;
  }
}

}  // namespace

ReadLimits request_limits(bool quiet_idle) {
  ReadLimits limits;
  limits.head_timeout = kHeadTimeout;
  const PeerLimits peer = peer_limits();
  limits.body_pace = ReadLimits::BodyPace{peer.body_allowance, peer.body_min_rate};
  limits.quiet_idle = quiet_idle;
  return limits;
}

net::awaitable<std::string> record_stalled_request(const ReadError& error,
                                                   const http::RequestMeta* tunnel,
                                                   const ConnectionContext& connection) {
  std::optional<http::RequestMeta> seen = http::refused_request_meta(error.partial, tunnel);
  model::Flow flow =
      base_flow(seen ? *seen : http::RequestMeta{}, error.partial, connection.connection_id);
  if (seen) http::set_body(flow, true, error.partial);
  const auto start = error.first_byte.value_or(base::MonoClock::now());
  co_return co_await record_failed_flow(*connection.store, flow, start, kClientReadTimeoutCategory,
                                        error.text);
}

std::optional<http::RequestMeta> meta_of_refused(std::string_view raw,
                                                 const http::RequestMeta* tunnel) {
  return http::refused_request_meta(raw, tunnel);
}

template <class Client>
net::awaitable<std::string> refuse(Client& client, std::string_view raw,
                                   std::optional<http::RequestMeta> meta,
                                   const ConnectionContext& connection, int status,
                                   std::string_view category, std::string_view text) {
  const auto start = base::MonoClock::now();
  model::Flow flow = base_flow(meta ? *meta : http::RequestMeta{}, raw, connection.connection_id);
  if (meta) http::set_body(flow, true, raw);
  std::string error = co_await refuse_exchange(client, std::move(flow), status, category, text,
                                               connection.store, start);
  co_await drain_before_close(tcp_socket_of(client));
  co_return error;
}

template <class Client>
net::awaitable<std::string> refuse_invalid(Client& client, const ReadMessage& read,
                                           const http::RequestMeta* tunnel,
                                           const ConnectionContext& connection) {
  int status = 400;
  std::string_view seen_bytes = read.bytes;
  switch (read.invalid->kind) {
    case http::ParseError::Kind::NotImplemented:
      status = 501;
      break;
    case http::ParseError::Kind::TooLarge:
      status = 431;
      seen_bytes = seen_bytes.substr(0, seen_bytes.find("\r\n"));
      break;
    case http::ParseError::Kind::Invalid:
      break;
  }
  // (Arguments named: g++ 12 mishandles temporaries inside co_await.)
  std::optional<http::RequestMeta> seen = meta_of_refused(seen_bytes, tunnel);
  const std::string reason = read.invalid->text;
  co_return co_await refuse(client, read.bytes, std::move(seen), connection, status,
                            kInvalidRequestCategory, reason);
}

template net::awaitable<std::string> refuse<tcp::socket>(tcp::socket&, std::string_view,
                                                         std::optional<http::RequestMeta>,
                                                         const ConnectionContext&, int,
                                                         std::string_view, std::string_view);
template net::awaitable<std::string> refuse<TlsClient>(TlsClient&, std::string_view,
                                                       std::optional<http::RequestMeta>,
                                                       const ConnectionContext&, int,
                                                       std::string_view, std::string_view);
template net::awaitable<std::string> refuse_invalid<tcp::socket>(tcp::socket&, const ReadMessage&,
                                                                 const http::RequestMeta*,
                                                                 const ConnectionContext&);
template net::awaitable<std::string> refuse_invalid<TlsClient>(TlsClient&, const ReadMessage&,
                                                               const http::RequestMeta*,
                                                               const ConnectionContext&);

}  // namespace brelvo::proxy
