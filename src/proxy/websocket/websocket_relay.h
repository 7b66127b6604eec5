#pragma once
// The relay of an upgraded WebSocket connection: bytes go both ways until
// either side ends, and each direction's bytes are captured as messages into
// the store (proxy/websocket_capture.h) after they have been passed on.
//
// The two directions are the two pumps of relay_both_ways
// (proxy/upstream/relay.h), run on one strand. Each pump reads up to 8192
// bytes, writes them to the other side, captures them, waits until what it
// captured is stored (through the store's writer, without holding the
// thread), and only then reads again, so no read is ever raced against
// another and no byte that was read is lost, and a slow store holds the
// relay back instead of letting captured messages pile up. Captures follow
// the order in which the reads completed, whichever write finishes first,
// and are stored in that order: an answer is never stored before the
// message it answers. The first end of stream or
// failure of either pump ends the relay: the other pump's pending read is
// cancelled (a write in progress is finished first) and that direction is
// not drained. On an end of stream the other side's writing half is shut
// down (a TLS client gets its close_notify), and a client whose side is
// still open then has kClientLinger to end it; on a failure the relay
// returns the error's text. There is no idle time-out.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/result.h"
#include "base/use_result.h"
#include "proxy/exchange/network.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/upstream/relay.h"
#include "proxy/websocket/websocket_capture.h"
#include "proxy/websocket/websocket_deflate.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

namespace websocket_relay {

template <class T>
struct is_ssl_stream : std::false_type {};
template <class Next>
struct is_ssl_stream<boost::asio::ssl::stream<Next>> : std::true_type {};
template <>
struct is_ssl_stream<TlsStream> : std::true_type {};

// The display text of a relay read or write error.
inline std::string error_text(const ErrorCode& ec) {
  if (ec == boost::asio::ssl::error::stream_truncated) return io_error_text(IoError::TlsTruncated);
  return io_error_text(ec);
}

// Ends the writing half of `stream`, without waiting for the peer; failures
// are ignored. TCP sends FIN; a TLS stream sends close_notify, then FIN.
template <class Stream>
boost::asio::awaitable<void> shutdown_writing(Stream& stream) {
  if constexpr (std::is_base_of_v<ProxyIo, Stream>) {
    (void)co_await stream.async_shutdown(base::use_result);
  } else if constexpr (is_ssl_stream<Stream>::value) {
    // OpenSSL's shutdown completes at once when it believes the peer's alert
    // has arrived; the flag is put right again before anything reads.
    SSL* ssl = stream.native_handle();
    const int before = SSL_get_shutdown(ssl);
    SSL_set_shutdown(ssl, before | SSL_RECEIVED_SHUTDOWN);
    auto [ec] = co_await stream.async_shutdown(base::use_result);
    SSL_set_shutdown(ssl, (before & SSL_RECEIVED_SHUTDOWN) | SSL_SENT_SHUTDOWN);
    ErrorCode ignored;
    if (!ec) stream.lowest_layer().shutdown(boost::asio::socket_base::shutdown_send, ignored);
  } else {
    ErrorCode ignored;
    stream.shutdown(boost::asio::socket_base::shutdown_send, ignored);
  }
}

// How long a client has, once the relay has ended its side, to end its own;
// what it still sends meanwhile is read and dropped.
inline constexpr std::chrono::milliseconds kClientLinger{2000};

// Reads and drops what `stream` still sends until its end of stream, a
// failure or `limit`. Closing a socket with unread input makes the kernel
// answer with a reset instead of an orderly close, and a reset makes the
// peer's kernel drop what it has not read yet, our last bytes among them.
// Run it on the stream's strand.
template <class Stream>
boost::asio::awaitable<void> drain_until_end(Stream& stream, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto drain = [&stream]() -> boost::asio::awaitable<void> {
    std::array<char, 2048> sink;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(sink), base::use_result);
      if (ec) co_return;
    }
  };
  (void)co_await (drain() || timer.async_wait(base::use_result));
}

// Writes all of `bytes` to `stream`: paced through `bucket` when there is
// one, else in one write-all.
template <class Stream>
boost::asio::awaitable<Result<>> send_all(Stream& stream, std::string_view bytes,
                                          TokenBucket* bucket) {
  if (bucket) {
    auto sent = co_await network::copy_limited(bytes, stream, *bucket);
    if (!sent) co_return std::move(sent).take_error();
    co_return Result<>();
  }
  const WriteOutcome wrote = co_await write_whole(stream, boost::asio::buffer(bytes));
  if (wrote.ec) co_return Error{error_text(wrote.ec)};
  co_return Result<>();
}

// The capture order the two directions share, and the log its messages go
// to; touched only on the relay's strand.
//
// A direction whose bytes wait behind the other direction's slow write goes
// on reading meanwhile, so it can have several reads waiting: each one is
// held, in order, until its turn. (Holding applies no back-pressure: making
// a direction wait for the other's write could stall a peer that only reads
// once its own writes went through.)
struct CaptureOrder {
  MessageCapture* capture[2] = {nullptr, nullptr};  // 0 client to server, 1 the other
  MessageLog* log = nullptr;
  // The directions whose reads brought bytes that are not captured yet, in
  // the order the reads completed.
  std::deque<int> order;
  // Per direction, the relayed bytes of its reads held until every earlier
  // read of the other direction is captured, oldest first; none for bytes
  // that could not be sent.
  std::deque<std::optional<std::string>> held[2];

  // Marks the read that direction `self` has just completed.
  void read_done(int self) { order.push_back(self); }

  // Captures the bytes of direction `self`'s last read (none when they could
  // not be sent) once every earlier read is captured, then whatever waited
  // behind it.
  void settle(int self, std::optional<std::string_view> bytes) {
    // The oldest read is never a held one (held reads are captured as soon
    // as they come first), so when it is not this direction's, this read
    // waits.
    if (order.front() != self) {
      held[self].emplace_back(bytes ? std::optional<std::string>(std::string(*bytes))
                                    : std::nullopt);
      return;
    }
    if (bytes) log->add(capture[self]->push(*bytes));
    order.pop_front();
    while (!order.empty() && !held[order.front()].empty()) {
      const int next = order.front();
      if (held[next].front()) log->add(capture[next]->push(*held[next].front()));
      held[next].pop_front();
      order.pop_front();
    }
  }
};

// One direction of the relay (proxy/upstream/relay.h): send to `to`, then
// capture and wait until the captured messages are stored. The other
// side's writing half is shut down only once the relay has ended.
template <class To>
struct CaptureDirection {
  To& to;
  TokenBucket* bucket;
  CaptureOrder& order;
  int self;

  boost::asio::awaitable<Result<>> pass_on(std::string_view bytes) {
    order.read_done(self);
    auto sent = co_await send_all(to, bytes, bucket);
    order.settle(self, sent ? std::optional<std::string_view>(bytes) : std::nullopt);
    co_await order.log->store_added();
    co_return sent;
  }
  boost::asio::awaitable<void> at_end_of_stream() { co_return; }
  std::string read_error_text(const ErrorCode& ec) { return error_text(ec); }
};

}  // namespace websocket_relay

// Relays an upgraded connection and captures its messages into `store`
// under `flow_id`. `early_client` (bytes the client sent after its upgrade
// request) is sent upstream first; `early_server` (bytes after the server's
// 101 head, already written to the client) is only captured. `upload` paces
// the client-to-server bytes and `download` the server-to-client bytes when
// given. `deflate` is what the handshake answer negotiated. Returns nothing
// when a side ended its stream, else the first read or write error's text;
// messages stored before it stay. Capture failures never end the relay.
// `Client` is a tcp::socket or an ssl::stream over one; `Upstream` is
// ProxyIo (or any Asio stream). Both must outlive the returned awaitable.
// Messages are stored before the relay reads on (see above), those of the
// early bytes before the relay begins.
template <class Client, class Upstream>
boost::asio::awaitable<Result<>> relay_websocket(Client& client, Upstream& upstream,
                                                 std::string early_client, std::string early_server,
                                                 std::string flow_id, store::Store& store,
                                                 TokenBucket* upload, TokenBucket* download,
                                                 websocket::DeflateParams deflate = {}) {
  using namespace websocket_relay;
  MessageCapture to_server(flow_id, websocket::kClientToServer, deflate);
  MessageCapture to_client(flow_id, websocket::kServerToClient, deflate);
  MessageLog log(store);
  if (!early_client.empty()) {
    if (auto sent = co_await send_all(upstream, early_client, upload); !sent) co_return sent;
    log.add(to_server.push(early_client));
  }
  if (!early_server.empty()) log.add(to_client.push(early_server));
  co_await log.store_added();

  CaptureOrder order;
  order.capture[0] = &to_server;
  order.capture[1] = &to_client;
  order.log = &log;
  CaptureDirection<Upstream> up{upstream, upload, order, 0};
  CaptureDirection<Client> down{client, download, order, 1};
  auto both = [&]() -> boost::asio::awaitable<RelayOutcome> {
    co_return co_await relay_both_ways(client, upstream, up, down);
  };
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  const RelayOutcome outcome =
      co_await boost::asio::co_spawn(strand, both(), boost::asio::use_awaitable);

  // The direction that ended first decides; the other one stopped (or failed
  // while finishing the write it had begun).
  if (outcome.end.kind != RelayEnd::Kind::EndOfStream) co_return Error{outcome.end.error};
  if (outcome.first == 0) {
    co_await shutdown_writing(upstream);
  } else {
    co_await shutdown_writing(client);
    // The client's own close (a TLS client's close_notify, say) may already
    // be on its way; read it before the socket is closed.
    co_await drain_until_end(client, kClientLinger);
  }
  co_return Result<>();
}

}  // namespace brelvo::proxy
