#include "proxy/connection/connection.h"
#include "http/answer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "base/blocking_pool.h"
#include "base/mono_clock.h"
#include "base/use_result.h"
#include "certificate/certificate.h"
#include "client_app/client_app.h"
#include "http/message.h"
#include "http/request_forms.h"
#include "platform/stderr_line.h"
#include "platform/uuid.h"
#include "proxy/connection/clienthello.h"
#include "proxy/connection/dispatch.h"
#include "proxy/connection/request_checks.h"
#include "proxy/connection/tls_server.h"
#include "proxy/exchange/background_error.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/http_reader.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/read_error.h"
#include "proxy/exchange/self_target.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/flow_start.h"
#include "proxy/tls/crypto_context.h"
#include "proxy/upstream/peer_limits.h"
#include "proxy/upstream/relay.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/breakpoint_queue.h"
#include "rules/decision.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A request head must come whole within this time, however it trickles in.
constexpr auto kHeadTimeout = std::chrono::seconds(60);
// The client's side of an intercepted tunnel's TLS handshake.
constexpr auto kClientHandshakeTimeout = std::chrono::seconds(30);
// What is read and dropped of a refused client's further input before its
// connection is closed.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 1024 * 1024;

// Whether the client has already ended its sending side with nothing left
// to read. Asked after the ClientHello peek: once a read (the peek) has seen
// the end of stream, Asio's reactor waits for a new readiness event before it
// reads again, and an ended stream never sends one, so the next read would
// wait forever.
bool client_has_ended(tcp::socket& client) {
  char byte;
  for (;;) {
    const ssize_t n = ::recv(client.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

// Writes all of `bytes`; the error's text on failure.
template <class Stream>
net::awaitable<Result<>> write_all(Stream& stream, std::string_view bytes) {
  const WriteOutcome wrote = co_await write_whole(stream, net::buffer(bytes));
  if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  co_return Result<>();
}

// Closes the connection explicitly when the handler ends. Asio's socket
// destructor turns a linger set by the handler off before it closes (so as
// not to block), which would turn the reset of a cut connection into an
// orderly close; an explicit close keeps it.
class CloseOnExit {
 public:
  explicit CloseOnExit(tcp::socket& socket) : socket_(socket) {}
  ~CloseOnExit() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  tcp::socket& socket_;
};

ReadLimits request_limits(bool quiet_idle) {
  ReadLimits limits;
  limits.head_timeout = kHeadTimeout;
  const PeerLimits peer = peer_limits();
  limits.body_pace = ReadLimits::BodyPace{peer.body_allowance, peer.body_min_rate};
  limits.quiet_idle = quiet_idle;
  return limits;
}

// Records the flow of a request whose head came but whose body did not come
// in time (`error.partial`; `tunnel` the CONNECT of the tunnel it came in,
// or null), with nothing written to the client. Returns the flow's error
// text (or the store's failure, printed by record_failed_flow).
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

// Answers a request that is refused before any rule sees it (invalid, or
// addressed to this proxy) and stores its flow with the category and the
// text as error. The flow has what could be read of the request. The
// connection is then drained for its close (drain_before_close). Returns
// the flow's error text (or the store's, when storing failed).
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

// What could be read of a refused request, for its flow.
std::optional<http::RequestMeta> meta_of_refused(std::string_view raw,
                                                 const http::RequestMeta* tunnel) {
  return http::refused_request_meta(raw, tunnel);
}

// Refuses a request that the parser refused (`read.invalid`; `tunnel` the
// CONNECT of the tunnel it came in, or null): 501 for a transfer coding it
// cannot take apart, 431 for a head past its limits, else 400. The flow of
// a head past the limits keeps only its request line, so that it does not
// hold what the limits keep out. Returns what refuse() returns.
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

// ---- Passthrough relay ----

// One direction of a passthrough relay: bytes go on unchanged and are
// counted once written; the end of the stream ends the other side's writing.
template <class To>
struct PassthroughDirection {
  To& to;
  std::uint64_t& count;

  net::awaitable<Result<>> pass_on(std::string_view bytes) {
    const WriteOutcome wrote = co_await write_whole(to, net::buffer(bytes));
    if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
    count += bytes.size();
    co_return Result<>();
  }
  net::awaitable<void> at_end_of_stream() {
    if constexpr (std::is_same_v<To, ProxyIo>) {
      co_await to.async_shutdown(base::use_result);
    } else {
      boost::system::error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
    }
  }
  std::string read_error_text(const boost::system::error_code& ec) { return io_error_text(ec); }
};

// ---- The two tunnel roads ----

net::awaitable<Result<>> passthrough(tcp::socket& client, model::Flow flow,
                                     const http::RequestMeta& meta, std::string early,
                                     const ConnectionContext& connection) {
  store::Store& store = *connection.store;
  const auto start = base::MonoClock::now();
  auto upstream = co_await connect_stream_measured(meta.host, meta.port, false);
  if (!upstream) {
    const std::string answer = unreachable_answer();
    co_await write_whole(client, net::buffer(answer));
    flow.error = upstream.error();
    flow.duration_ms = base::elapsed_ms(start);
    if (auto stored = co_await store_flow(store, flow); !stored) co_return stored;
    co_return Error{upstream.error()};
  }
  if (auto wrote = co_await write_all(client, kConnectReply); !wrote) co_return wrote;

  auto hello = co_await clienthello::client_hello_after(client, early);
  flow.client_sni = std::move(hello.sni);
  flow.client_alpn = std::move(hello.alpn);
  flow.origin = "passthrough";
  flow.error = std::string(kPassthroughNote);
  flow.timing = model::Timing{upstream->timing.dns_ms, upstream->timing.connect_ms, {}, {}, {}};

  ProxyIo& io = *upstream->io;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  RelayEnd end;
  bool early_failed = false;
  // Bytes the client sent right behind its CONNECT head go first.
  if (!early.empty()) {
    const WriteOutcome wrote = co_await write_whole(io, net::buffer(early));
    if (wrote.ec) {
      end = {RelayEnd::Kind::WriteFailed, io_error_text(wrote.ec)};
      early_failed = true;
    } else {
      sent += early.size();
    }
  }
  if (!early_failed) {
    if (client_has_ended(client)) {
      // Nothing to relay: the client's end of stream ends the relay at once.
      co_await io.async_shutdown(base::use_result);
    } else {
      end = co_await relay_passthrough(client, io, sent, received);
    }
  }
  if (end.kind == RelayEnd::Kind::ReadFailed) co_return Error{end.error};
  flow.duration_ms = base::elapsed_ms(start);
  flow.request_size = sent;
  flow.response_size = received;
  if (end.kind == RelayEnd::Kind::WriteFailed) flow.error = "直通中继错误：" + end.error;
  auto stored = co_await store_flow(store, flow);
  if (!stored) co_return stored;
  if (end.kind == RelayEnd::Kind::WriteFailed) co_return Error{end.error};
  co_return Result<>();
}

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
  auto issue = [host = std::move(leaf_host)] {
    return certificate::issue_server_certificate(host);
  };
  Result<certificate::ServerCertificate> certificate = Error{"no certificate issued"};
  if (certificate::issuing_is_quick()) {
    certificate = issue();
  } else {
    certificate = co_await base::run_blocking(std::move(issue));
  }
  if (!certificate) co_return std::move(certificate).take_error();
  auto context = tls_server_context();
  if (!context) co_return std::move(context).take_error();

  // (Only after a peek can the end of stream have been seen already.)
  const bool ended = early.empty() && client_has_ended(client);
  auto made = TlsClient::make(std::move(client), *context.value());
  if (!made) co_return std::move(made).take_error();
  TlsClient tls = std::move(made).value();
  CloseOnExit close_tunnel(tls.next_layer());
  if (auto used = use_server_certificate(tls.native_handle(), certificate.value()); !used)
    co_return std::move(used).take_error();
  const auto handshake_start = base::MonoClock::now();
  boost::system::error_code handshake_error;
  if (ended) {
    // What the handshake reports for a client that closed before its hello.
    handshake_error = net::ssl::error::stream_truncated;
  } else {
    // Bytes the client sent right behind its CONNECT head are the start
    // of its handshake. A client that stalls in it is let go.
    using namespace net::experimental::awaitable_operators;
    net::steady_timer timer(co_await net::this_coro::executor, kClientHandshakeTimeout);
    auto first = co_await (
        tls.async_handshake(net::ssl::stream_base::server, net::buffer(early), base::use_result) ||
        timer.async_wait(base::use_result));
    if (first.index() == 0) {
      std::tie(handshake_error, std::ignore) = std::get<0>(first);
    } else {
      handshake_error = net::error::timed_out;
    }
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
  if (read.invalid) {
    const std::string text = co_await refuse_invalid(tls, read, &meta, connection);
    report_background_error(BackgroundWork::HttpsExchange, meta.host + ": " + text);
    co_return TunnelTurn{};
  }
  // After the client's end of stream no further request can come; after a
  // request that asked to close the connection none may.
  const bool tunnel_ends = !read.head->keep_alive || (client_ended && carried.empty());
  std::string body = http::request_body_data(read.bytes, *read.head, std::move(read.body));
  http::RequestMeta request = http::tunnel_request_meta(std::move(*read.head), std::move(body),
                                                        "https", meta.host, meta.port);
  request.wire_target = wire_target_of(request.request.head, request, true);
  const ExchangeOptions options{tunnel_ends, &carried};
  auto outcome =
      co_await process_http(tls, std::move(read.bytes), std::move(request), connection, options);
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

// An intercepted tunnel (`meta` its CONNECT, `flow` the CONNECT's flow,
// stored only when the handshake fails; `connection` says https): accepted,
// then its requests are served one after another until it ends.
net::awaitable<Result<>> intercept(tcp::socket client, model::Flow flow, http::RequestMeta meta,
                                   std::string early, const ConnectionContext& connection) {
  auto accepted = co_await accept_tunnel(std::move(client), std::move(flow), meta.host,
                                         std::move(early), connection);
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
    TunnelTurn turn =
        co_await serve_tunnel_request(tls, std::move(read).value(), meta, carried, connection);
    if (!turn.go_on) co_return std::move(turn.end);
  }
}

}  // namespace

net::awaitable<RelayEnd> relay_passthrough(tcp::socket& client, ProxyIo& upstream,
                                           std::uint64_t& client_to_upstream,
                                           std::uint64_t& upstream_to_client) {
  PassthroughDirection<ProxyIo> to_upstream{upstream, client_to_upstream};
  PassthroughDirection<tcp::socket> to_client{client, upstream_to_client};
  RelayOutcome outcome = co_await relay_both_ways(client, upstream, to_upstream, to_client);
  co_return std::move(outcome.end);
}

template <class Client>
net::awaitable<RequestOutcome> process_http(Client& client, std::string raw, http::RequestMeta meta,
                                            const ConnectionContext& connection,
                                            ExchangeOptions options) {
  Exchange exchange;
  exchange.flow = base_flow(meta, raw, connection.connection_id);
  exchange.start = base::MonoClock::now();
  static_cast<ConnectionContext&>(exchange.context) = connection;
  exchange.context.client_closes = options.client_closes;
  exchange.context.early = options.early;
  auto rules = exchange.context.store->cached_rules();
  if (rules) {
    exchange.rules = rules::evaluate(*rules.value(), meta.host, meta.port, meta.path, meta.method);
  } else {
    exchange.flow.error = "rules load failed: " + rules.error();
  }
  exchange.meta = std::move(meta);
  co_return co_await dispatch(client, exchange);
}

template net::awaitable<RequestOutcome> process_http<tcp::socket>(tcp::socket&, std::string,
                                                                  http::RequestMeta,
                                                                  const ConnectionContext&,
                                                                  ExchangeOptions);
template net::awaitable<RequestOutcome> process_http<TlsClient>(TlsClient&, std::string,
                                                                http::RequestMeta,
                                                                const ConnectionContext&,
                                                                ExchangeOptions);

namespace {

// What the first request of a connection leaves to do: an intercepted
// tunnel to serve, or nothing (`end` is the connection's end then).
struct FirstRequest {
  Result<> end;
  std::optional<model::Flow> tunnel_flow;  // the CONNECT's flow
  http::RequestMeta tunnel;                // the CONNECT's host and port
  std::string early;                       // bytes behind the CONNECT head
};

// Reads and serves the first request of a connection, all of it unless it
// opens an intercepted tunnel. A coroutine of its own, so that its frame is
// gone while a tunnel lasts.
net::awaitable<FirstRequest> first_request(tcp::socket& client,
                                           const ConnectionContext& connection) {
  FirstRequest out;
  const ReadLimits first_limits = request_limits(false);
  auto first = co_await read_message_timed(client, true, std::string(), first_limits);
  if (!first) {
    ReadError error = std::move(first).take_error();
    if (!error.partial.empty()) {
      std::string text = co_await record_stalled_request(error, nullptr, connection);
      out.end = Error{std::move(text)};
    } else {
      out.end = Error{std::move(error.text)};
    }
    co_return out;
  }
  if (first->bytes.empty()) co_return out;
  if (first->invalid) {
    std::string text = co_await refuse_invalid(client, *first, nullptr, connection);
    out.end = Error{std::move(text)};
    co_return out;
  }
  std::string body = http::request_body_data(first->bytes, *first->head, std::move(first->body));
  auto meta = http::request_meta(std::move(*first->head), std::move(body));
  std::optional<std::string> refusal;
  if (!meta)
    refusal = meta.error();
  else
    refusal = check_request(meta->request.head, *meta, false);
  if (refusal) {
    std::optional<http::RequestMeta> seen = meta_of_refused(first->bytes, nullptr);
    std::string text = co_await refuse(client, first->bytes, std::move(seen), connection, 400,
                                       kInvalidRequestCategory, *refusal);
    out.end = Error{std::move(text)};
    co_return out;
  }
  meta->wire_target = wire_target_of(meta->request.head, *meta, false);

  if (meta->method != "CONNECT") {
    // One request per plain connection: whatever follows it is never read
    // (bytes behind an upgrade request are the WebSocket's first frames).
    const ExchangeOptions options{true, &first->leftover};
    auto outcome = co_await process_http(client, std::move(first->bytes), std::move(meta).value(),
                                         connection, options);
    if (outcome.kind == RequestOutcome::Kind::Failed) out.end = Error{std::move(outcome.error)};
    co_return out;
  }

  if (targets_this_proxy(meta->host, meta->port, connection.listen_port)) {
    std::optional<http::RequestMeta> seen = *meta;
    std::string text = co_await refuse(client, first->bytes, std::move(seen), connection, 508,
                                       kLoopCategory, kLoopText);
    out.end = Error{std::move(text)};
    co_return out;
  }
  model::Flow flow = base_flow(*meta, first->bytes, connection.connection_id);
  if (connection.store->passthrough_for(meta->host)) {
    out.end = co_await passthrough(client, std::move(flow), *meta, std::move(first->leftover),
                                   connection);
    co_return out;
  }
  out.tunnel_flow = std::move(flow);
  out.tunnel.host = std::move(meta->host);
  out.tunnel.port = meta->port;
  out.early = std::move(first->leftover);
  co_return out;
}

}  // namespace

net::awaitable<Result<>> handle_with_peer(
    tcp::socket client, std::shared_ptr<store::Store> store,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints,
    std::optional<tcp::endpoint> peer, std::uint16_t listen_port) {
  ConnectionContext connection;
  connection.store = std::move(store);
  connection.breakpoints = std::move(breakpoints);
  connection.connection_id = platform::uuid_v4();
  connection.listen_port = listen_port;
  if (peer) {
    boost::system::error_code local_error;
    const tcp::endpoint local = client.local_endpoint(local_error);
    client_app::record(connection.connection_id, *peer, listen_port,
                       local_error ? std::nullopt : std::optional(local.address()));
  }
  CloseOnExit close_client(client);  // a no-op once the socket moved into a tunnel
  FirstRequest first = co_await first_request(client, connection);
  if (!first.tunnel_flow) co_return std::move(first.end);
  // The requests of an intercepted tunnel go upstream over TLS.
  connection.https = true;
  co_return co_await intercept(std::move(client), std::move(*first.tunnel_flow),
                               std::move(first.tunnel), std::move(first.early), connection);
}

}  // namespace brelvo::proxy
