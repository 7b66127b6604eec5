#pragma once
// The stages of forwarding one exchange, shared by a live request (forward,
// respond) and a replay, and the state that the request stage hands to the
// response stage. Internal to forward_*.cpp and replay.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/mono_clock.h"
#include "base/result.h"
#include "http/messages.h"
#include "http/request_meta.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/network.h"
#include "proxy/forward/forward.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/breakpoint_queue.h"
#include "rules/breakpoint_records.h"
#include "rules/decision.h"

namespace brelvo::proxy {

// A forwarded exchange's upstream side.
struct Forwarding {
  ForwardTarget target;
  base::MonoClock::time_point sent;  // the request written
  std::optional<rules::breakpoint::BreakpointMessage>
      edited_request;  // set when the user edited it
  UpstreamConnection upstream;
  std::optional<TokenBucket> download;  // paces the answer to the client
};

// ---- Request side

// Applies the request side of the exchange's rewrite rule, when it has one,
// to `request` and records the hit.
void rewrite_request_side(Exchange& ex, http::Request& request);

// Waits for the delay of the exchange's rewrite rule, if any.
boost::asio::awaitable<void> rewrite_delay(const Exchange& ex);

// Connects to fwd.target (TLS when it says so) into fwd.upstream; the
// failure's text.
boost::asio::awaitable<Result<>> connect_upstream(Forwarding& fwd);

// Writes the whole request upstream (its bytes as http::to_bytes writes
// them), paced by `upload` when given, and sets fwd.sent; the failure's
// text. A request that http::to_bytes refuses writes nothing: "cannot write
// the request: {why}".
boost::asio::awaitable<Result<>> send_request(Forwarding& fwd, const http::Request& request,
                                              TokenBucket* upload);

// ---- Response side

// The error of a 101 answer here: only a WebSocket upgrade asks the server
// to switch protocols, and it takes another road (its Upgrade field is not
// forwarded on this one), so the switch was never asked for.
inline constexpr std::string_view kUnaskedSwitchError =
    "invalid response: 101 to a request that did not ask to upgrade";

// An answer read whole from upstream.
struct WholeAnswer {
  enum class Failure {
    None,
    Read,     // the upstream read failed
    Invalid,  // the answer broke HTTP; `error` is "invalid response: {why}"
    Relay,    // an interim answer could not be relayed to the client
  };
  Failure failure = Failure::None;
  std::string error;     // the failure's text
  std::string category;  // a Read failure's flow error category
  // The final answer: the parser's head and the body's data (de-chunked);
  // meaningful when `answered`.
  http::Response response;
  bool answered = false;   // a head came (a server may close without a byte)
  std::uint64_t size = 0;  // the answer's bytes as received (a folded field on one line)
  bool closed = false;     // it ended with the server's end of stream
  bool cut = false;        // the server's end of stream came inside the chunked body
};

// The error text of a chunked answer cut off by the server's end of stream
// (category "upstream-read-eof").
inline constexpr std::string_view kChunkedCutError =
    "upstream-read-eof: HTTP response ended inside its chunked body";

// Relays an interim (1xx) answer's head (as http::head_bytes writes it) to
// the client; the write error's text.
using InterimRelay = std::function<boost::asio::awaitable<Result<>>(std::string_view head)>;

// Reads the final answer whole; interim (1xx, 101 apart) answers before it go
// through `relay` (skipped when it is empty). A 101 is refused as Invalid
// (kUnaskedSwitchError). On success sets the flow's
// timing: the connection's, ttfb from fwd.sent and download from the first
// byte.
boost::asio::awaitable<WholeAnswer> read_whole_answer(Exchange& ex, Forwarding& fwd,
                                                      const InterimRelay& relay);

// Applies the response side of the exchange's rewrite rule, when it has one,
// to `answer` and records the hit; true when it did.
bool rewrite_response_side(Exchange& ex, http::Response& answer);

// ---- Breakpoints

// How a pause at a breakpoint ended, and the message as the user left it
// (absent when the entry is gone).
struct Pause {
  rules::breakpoint::WaitOutcome outcome = rules::breakpoint::WaitOutcome::Released;
  std::optional<rules::breakpoint::BreakpointMessage> left;
};

// Pauses the exchange at `stage` (Request or Response) under the breakpoint
// rule that the exchange's rules found for it (the caller checked there is
// one): records the hit, shows `message` to the user with the request's
// method and URL and the stage filled in, and waits until the user acts or
// the client goes away. Reads from `client` while it waits.
template <class Client>
boost::asio::awaitable<Pause> pause_at(Client& client, Exchange& ex, rules::breakpoint::Stage stage,
                                       rules::breakpoint::BreakpointMessage message) {
  const model::Rule& rule = ex.rules.breakpoint(stage)->first;
  const bool request = stage == rules::breakpoint::Stage::Request;
  ex.flow.rule_hits.push_back(
      rules::hit(rule, request ? "breakpoint_request" : "breakpoint_response"));
  message.method = ex.meta.method;
  message.url = request_url(ex.meta);
  message.stage = stage;
  rules::breakpoint::BreakpointQueue& queue = *ex.context.breakpoints;
  const std::string id =
      queue.register_entry(ex.flow.id, rule, user_agent(ex.meta), std::move(message));
  Pause pause;
  pause.outcome = co_await queue.wait(id, client);
  pause.left = queue.finish(id);
  co_return pause;
}

// The response stage: reads the answer, relays it, completes and stores the
// flow. Defined for tcp::socket and TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> respond(Client& client, Exchange& ex, Forwarding& fwd);

}  // namespace brelvo::proxy
