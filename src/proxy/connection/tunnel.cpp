#include "proxy/connection/tunnel.h"

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/blocking_pool.h"
#include "base/mono_clock.h"
#include "base/use_result.h"
#include "certificate/certificate.h"
#include "http/request_forms.h"
#include "proxy/connection/client_socket.h"
#include "proxy/connection/clienthello.h"
#include "proxy/connection/connection.h"
#include "proxy/connection/request_checks.h"
#include "proxy/connection/request_read.h"
#include "proxy/connection/tls_server.h"
#include "proxy/exchange/background_error.h"
#include "proxy/exchange/client_stream.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/request_gauge.h"
#include "proxy/exchange/texts.h"
#include "proxy/reader/http_reader.h"
#include "proxy/tls/crypto_context.h"
#include "proxy/upstream/timed_io.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The client's side of an intercepted tunnel's TLS handshake.
constexpr auto kClientHandshakeTimeout = std::chrono::seconds(30);

// The start of an intercepted tunnel: the CONNECT answered, a leaf issued
// for `host` and the client's TLS handshake accepted. Nothing when the
// handshake failed (its flow is stored then); an error when the tunnel could
// not be set up. A coroutine of its own: its frame, with everything the
// handshake needed, is gone before the tunnel's requests are served.
net::awaitable<Result<std::optional<TlsClient>>> accept_tunnel(
    tcp::socket client, model::Flow flow, std::string host, std::string early,
    const ConnectionContext& connection) {
  if (auto wrote = co_await write_all(client, kConnectReply); !wrote)
    co_return std::move(wrote).take_error();
  auto hello = co_await clienthello::client_hello_after(client, early);
  const bool hello_complete = hello.complete;
  flow.client_sni = std::move(hello.sni);
  flow.client_alpn = std::move(hello.alpn);

  crypto_slot();  // issuing, too, uses this thread's own TLS library context
  // Issuing a leaf takes about a tenth of a millisecond and runs here; until
  // an authority has been parsed it may first create one, which blocks, so
  // that first time it runs on the blocking pool. (The call object is named:
  // g++ 12 mishandles closure and aggregate temporaries built inside a
  // co_await expression.)
  // An IPv6 CONNECT host comes in brackets; the leaf must name the address.
  std::string leaf_host = std::move(host);
  if (leaf_host.size() > 2 && leaf_host.front() == '[' && leaf_host.back() == ']')
    leaf_host = leaf_host.substr(1, leaf_host.size() - 2);
  auto issue = [host = std::move(leaf_host)] { return certificate::issue_server_leaf(host); };
  Result<certificate::ServerLeaf> certificate = Error{"no certificate issued"};
  if (certificate::issuing_is_quick()) {
    certificate = issue();
  } else {
    certificate = co_await base::run_blocking(std::move(issue));
  }
  if (!certificate) co_return std::move(certificate).take_error();
  auto context = tls_server_context();
  if (!context) co_return std::move(context).take_error();

  // (Only after a peek can the end of stream have been seen already; a
  // whole hello the peek found is still queued, so the client has not.)
  const bool ended = early.empty() && !hello_complete && client_has_ended(client);
  auto made = TlsClient::make(std::move(client), *context.value());
  if (!made) co_return std::move(made).take_error();
  TlsClient tls = std::move(made).value();
  CloseOnExit close_tunnel(tls.next_layer());
  if (auto used = use_server_leaf(tls.native_handle(), certificate.value()); !used)
    co_return std::move(used).take_error();
  const auto handshake_start = base::MonoClock::now();
  boost::system::error_code handshake_error;
  if (ended) {
    // What the handshake reports for a client that closed before its hello.
    handshake_error = net::ssl::error::stream_truncated;
  } else {
    // Bytes the client sent right behind its CONNECT head are the start
    // of its handshake. A client that stalls in it is let go.
    net::steady_timer timer(co_await net::this_coro::executor);
    const TimedOutcome handshake =
        co_await within_timeout(timer, kClientHandshakeTimeout, [&](auto token) {
          return tls.async_handshake(net::ssl::stream_base::server, net::buffer(early),
                                     std::move(token));
        });
    handshake_error =
        handshake.timed_out ? boost::system::error_code(net::error::timed_out) : handshake.ec;
  }
  if (handshake_error) {
    const std::string text = io_error_text(handshake_error);
    const std::string_view category = classify_tls_handshake(text);
    co_await record_failed_flow(*connection.store, flow, handshake_start, category, text);
    co_return std::optional<TlsClient>();
  }
  // The leaf and its key served the handshake alone (the library refuses a
  // client's renegotiation); the session need not hold them while the
  // tunnel stays open.
  SSL_certs_clear(tls.native_handle());
  co_return std::optional<TlsClient>(std::move(tls));
}

// What serving one request of a tunnel leaves: reading the next one, or the
// tunnel's end.
struct TunnelTurn {
  bool go_on = false;
  Result<> end;  // when not going on
};

// Serves one request read from an intercepted tunnel (`meta` the tunnel's
// CONNECT, `carried` the bytes read behind the request). A coroutine of its
// own, so that the tunnel does not carry its state while waiting for the
// next request.
net::awaitable<TunnelTurn> serve_tunnel_request(TlsClient& tls, ReadMessage read,
                                                const http::RequestMeta& meta, std::string& carried,
                                                const ConnectionContext& connection) {
  carried = std::move(read.leftover);
  const bool client_ended = read.end_of_stream;
  RequestGauge& gauge = RequestGauge::process();
  RequestGauge::Entry under_way = gauge.enter();
  if (read.invalid) {
    const std::string text = co_await refuse_invalid(tls, read, &meta, connection);
    report_background_error(BackgroundWork::HttpsExchange, meta.host + ": " + text);
    co_return TunnelTurn{};
  }
  // After the client's end of stream no further request can come; after a
  // request that asked to close the connection none may; once the process
  // is stopping, none is served.
  const bool tunnel_ends =
      !read.head->keep_alive || (client_ended && carried.empty()) || gauge.closing();
  std::string body = http::request_body_data(read.bytes, *read.head, std::move(read.body));
  http::RequestMeta request = http::tunnel_request_meta(std::move(*read.head), std::move(body),
                                                        "https", meta.host, meta.port);
  request.wire_target = wire_target_of(request.request.head, request, true);
  const ExchangeOptions options{tunnel_ends, &carried, &under_way};
  auto processing =
      process_http(tls, std::move(read.bytes), std::move(request), connection, options);
  auto outcome = co_await std::move(processing);
  TunnelTurn turn;
  switch (outcome.kind) {
    case RequestOutcome::Kind::GoOn:
      // (An upgrade request's exchange takes the bytes behind it.)
      turn.go_on = !tunnel_ends && !(client_ended && carried.empty());
      break;
    case RequestOutcome::Kind::Close:
      break;
    case RequestOutcome::Kind::Failed:
      report_background_error(BackgroundWork::HttpsExchange, meta.host + ": " + outcome.error);
      break;
  }
  co_return turn;
}

}  // namespace

net::awaitable<Result<>> intercept(tcp::socket client, model::Flow flow, http::RequestMeta meta,
                                   std::string early, const ConnectionContext& connection) {
  // The arguments go into the call's own frame in a statement of their
  // own: made inside the co_await they would be kept in this frame, which
  // lasts as long as the tunnel.
  auto accepting =
      accept_tunnel(std::move(client), std::move(flow), meta.host, std::move(early), connection);
  auto accepted = co_await std::move(accepting);
  if (!accepted) co_return std::move(accepted).take_error();
  if (!accepted->has_value()) co_return Result<>();
  TlsClient tls = std::move(**accepted);
  accepted = Error{"taken"};
  CloseOnExit close_tunnel(tls.next_layer());

  std::string carried;  // bytes of the next request that came with the previous one
  for (;;) {
    // An idle keep-alive tunnel that times out ends quietly.
    const ReadLimits limits = request_limits(true);
    auto read = co_await read_message_timed(tls, true, std::move(carried), limits);
    if (!read) {
      // A client that drops the tunnel without close_notify ends it quietly.
      if (read.error().kind == ReadFailure::TlsTruncated) co_return Result<>();
      if (!read.error().partial.empty()) {
        const ReadError stalled = std::move(read).take_error();
        std::string text = co_await record_stalled_request(stalled, &meta, connection);
        co_return Error{std::move(text)};
      }
      co_return Error{std::move(read).take_error().text};
    }
    if (read->bytes.empty()) co_return Result<>();
    auto serving = serve_tunnel_request(tls, std::move(read).value(), meta, carried, connection);
    TunnelTurn turn = co_await std::move(serving);
    if (!turn.go_on) co_return std::move(turn.end);
  }
}

}  // namespace brelvo::proxy
