#pragma once
// Local answers: responses that the proxy makes itself (block, map local,
// mock, reply from a recorded flow, breakpoint abort or error) written to the
// client and recorded, and the forced TCP reset of a cut connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "model/flow.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/tls/tls_stream.h"
#include "proxy/upstream/millis.h"
#include "proxy/upstream/proxy_io.h"
#include "store/store.h"

namespace brelvo::proxy {

// Fills the flow's response side from a whole answer: status (parse_status;
// absent when none), durationMs = `duration_ms`, responseSize = the answer's
// length, responseHeaders from the head (the whole answer when it has no
// CR LF CR LF), and the response body (set_body). The request side and the
// timing are left as they are.
void fill_static(model::Flow& flow, std::string_view answer, std::uint64_t duration_ms);
// fill_static without the body, for a caller that has the body as it was
// framed.
void fill_static_head(model::Flow& flow, std::string_view answer, std::uint64_t duration_ms);

// Writes the whole answer to the client; on success fills the flow with
// fill_static and stores it with store_flow, returning the store's result.
// A failed write returns the write error's text (io_error_text; a write that
// accepts no bytes is "failed to write whole buffer") and stores nothing.
// `Client` is the plain TCP socket or the TLS stream of an intercepted tunnel.
template <class Client>
boost::asio::awaitable<Result<>> finish_static(Client& client, model::Flow flow, std::string answer,
                                               store::Store& store, std::uint64_t duration_ms) {
  WriteOutcome written = co_await write_whole(client, boost::asio::buffer(answer));
  if (written.ec) co_return Error{io_error_text(written.ec)};
  fill_static(flow, answer, duration_ms);
  co_return co_await store_flow(store, flow);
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
                                                    MonoClock::time_point start) {
  flow.duration_ms = elapsed_ms(start);
  const std::string answer = refusal_answer(status, text);
  const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(answer));
  if (!wrote.ec) fill_static(flow, answer, elapsed_ms(start));
  flow.error = flow_error(category, text);
  if (auto stored = co_await store_flow(*store, flow); !stored) co_return stored.error();
  co_return *flow.error;
}

// Makes the next close of the connection send a TCP reset (SO_LINGER on with
// a time of 0 s); errors are ignored. A TLS client is reset through the TCP
// connection under the session.
void force_reset(boost::asio::ip::tcp::socket& socket);
void force_reset(TlsStream& stream);

}  // namespace brelvo::proxy
