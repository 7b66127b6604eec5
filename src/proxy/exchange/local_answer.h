#pragma once
// Local answers: responses that the proxy makes itself (block, map local,
// mock, reply from a recorded flow, breakpoint abort or error) written to the
// client and recorded, the refusals of an exchange and of an invalid
// upstream answer, and the forced TCP reset of a cut connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/mono_clock.h"
#include "base/result.h"
#include "http/messages.h"
#include "model/flow.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/outcome.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/tls/tls_stream.h"
#include "proxy/upstream/proxy_io.h"
#include "store/store.h"

namespace brelvo::proxy {

// Fills the flow's response side from an answer: its status, durationMs =
// `duration_ms`, responseSize = `size` (the answer's bytes as they came or
// went), responseHeaders from its fields (http::header_list), and its body
// (set_body_data). The request side and the timing are left as they are.
void fill_static(model::Flow& flow, const http::Response& answer, std::uint64_t duration_ms,
                 std::uint64_t size);

// Writes the whole answer to the client (http::to_bytes); on success fills
// the flow with fill_static and stores it with store_flow, returning the
// store's result.
// A failed write returns the write error's text (io_error_text; a write that
// accepts no bytes is "failed to write whole buffer") and stores nothing; so
// does an answer that http::to_bytes refuses (a field holding CR, LF or
// NUL), which is not written at all: "cannot write the answer: {why}".
// `Client` is the plain TCP socket or the TLS stream of an intercepted tunnel.
template <class Client>
boost::asio::awaitable<Result<>> answer_locally(Client& client, model::Flow flow,
                                                http::Response answer, store::Store& store,
                                                std::uint64_t duration_ms) {
  auto bytes = http::to_bytes(answer);
  if (!bytes) co_return Error{"cannot write the answer: " + bytes.error()};
  WriteOutcome written = co_await write_whole(client, boost::asio::buffer(*bytes));
  if (written.ec) co_return Error{io_error_text(written.ec)};
  fill_static(flow, answer, duration_ms, bytes->size());
  co_return co_await store_flow(store, flow);
}

// The exchange answered by the proxy itself: answer_locally above with the
// exchange's flow (taken) and store, durationMs the whole milliseconds since
// its start. Goes on, or fails with the write's or the store's text.
template <class Client>
boost::asio::awaitable<RequestOutcome> answer_locally(Client& client, Exchange& exchange,
                                                      http::Response answer) {
  const std::uint64_t duration = base::elapsed_ms(exchange.start);
  auto done = co_await answer_locally(client, std::move(exchange.flow), std::move(answer),
                                      *exchange.context.store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

// Refuses an exchange before any rule or upstream sees it: writes
// refusal_answer(status, text) to the client, fills the flow's response side
// from it when it was written (durationMs from `start` either way), sets the
// flow's error to "{category}: {text}" and stores it. Returns that error
// text, or the store's when storing failed.
template <class Client>
boost::asio::awaitable<std::string> refuse_exchange(Client& client, model::Flow flow, int status,
                                                    std::string_view category,
                                                    std::string_view text,
                                                    std::shared_ptr<store::Store> store,
                                                    base::MonoClock::time_point start) {
  flow.duration_ms = base::elapsed_ms(start);
  const http::Response answer = refusal_answer(status, text);
  // A refusal is a fixed status and text: it is always writable.
  const std::string bytes = http::to_bytes(answer).value();
  const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(bytes));
  if (!wrote.ec) fill_static(flow, answer, base::elapsed_ms(start), bytes.size());
  flow.error = flow_error(category, text);
  if (auto stored = co_await store_flow(*store, flow); !stored) co_return stored.error();
  co_return *flow.error;
}

// The answer to an invalid upstream answer: the exchange fails with `text`
// as kInvalidResponseCategory (fail_exchange), and the client gets
// bad_gateway_answer() unless the answer's head went to it already (then
// only closing the connection tells it).
template <class Client>
boost::asio::awaitable<RequestOutcome> refuse_answer(Client& client, Exchange& exchange,
                                                     std::string_view text, bool head_relayed) {
  RequestOutcome failed = co_await fail_exchange(exchange, kInvalidResponseCategory, text);
  if (!head_relayed) {
    const std::string answer = bad_gateway_answer();
    co_await write_whole(client, boost::asio::buffer(answer));
  }
  co_return failed;
}

// Makes the next close of the connection send a TCP reset (SO_LINGER on with
// a time of 0 s); errors are ignored. A TLS client is reset through the TCP
// connection under the session.
void force_reset(boost::asio::ip::tcp::socket& socket);
void force_reset(TlsStream& stream);

}  // namespace brelvo::proxy
