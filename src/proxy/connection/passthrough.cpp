#include "proxy/connection/passthrough.h"

#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>

#include "base/mono_clock.h"
#include "base/use_result.h"
#include "proxy/connection/client_socket.h"
#include "proxy/connection/clienthello.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/upstream/upstream_connect.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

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

}  // namespace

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

net::awaitable<RelayEnd> relay_passthrough(tcp::socket& client, ProxyIo& upstream,
                                           std::uint64_t& client_to_upstream,
                                           std::uint64_t& upstream_to_client) {
  PassthroughDirection<ProxyIo> to_upstream{upstream, client_to_upstream};
  PassthroughDirection<tcp::socket> to_client{client, upstream_to_client};
  RelayOutcome outcome = co_await relay_both_ways(client, upstream, to_upstream, to_client);
  co_return std::move(outcome.end);
}

}  // namespace brelvo::proxy
