#pragma once
// Using a recorded flow again: repeating its request upstream (the
// repeat_flow command) and answering a live request with its stored response
// (rules of kind reply_from_flow, through answer_for,
// proxy/exchange/rule_answer.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/messages.h"
#include "model/flow.h"
#include "model/records.h"
#include "proxy/exchange/exchange.h"
#include "proxy/forward/forward_target.h"
#include "rules/configs.h"
#include "rules/decision.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// The stored request as an HTTP/1.1 request: "{method} {path} HTTP/1.1", a
// Host field with the stored authority, the stored headers that
// forwardable_headers passes, "content-length" for a non-empty body,
// "Connection: close", then the body (the base64 field decoded when it is
// not empty; a text that does not decode gives an empty body).
http::Request request_for_replay(const model::Flow& stored);

// The new flow of a replay: a new id, `started_at`, origin "replay", the
// stored method, scheme, host, port, path, request bodies and forwardable
// request headers; everything else empty.
model::Flow replay_flow(const model::Flow& stored, std::int64_t started_at);

// The exchange of a replay of `stored`: its flow as replay_flow makes it,
// its request (method, scheme, host, port, path, the flow's request headers)
// with request_for_replay as the request sent, and `rules` (evaluated by the
// caller for the stored request). The caller appends a rule hit, sets the
// store (none: nothing is stored) and the start.
Exchange replay_exchange(const model::Flow& stored, rules::Evaluation rules,
                         std::int64_t started_at);

// Sends the exchange's request (replay_exchange) once more to `target` (its
// target and Host field changed when host, port or path differ from the
// exchange's request), with the request and response sides of the rewrite
// rule the exchange's rules found and its delay, on a new upstream
// connection, through the forwarding stages of a live request (interim 1xx
// answers are skipped); durationMs counts from the exchange's start. Fills
// and returns the new flow, stored through the exchange's store when it has
// one (a store failure is reported as "replay record error: {}",
// proxy/exchange/background_error.h, and the flow returned all the same).
// Connect, write and read failures (an invalid answer as "invalid response:
// {why}") return their text and record nothing. No breakpoint, no-caching
// change or network rule applies.
boost::asio::awaitable<Result<model::Flow>> replay_forward(Exchange exchange, ForwardTarget target);

// The repeat of a stored flow (the repeat_flow command): reads the rules
// afresh and runs the request-time decision on the stored host, port and
// path. Pass and map remote go through replay_forward (TLS when the stored
// scheme is https or wss, whatever the mapped URL says); block, map local,
// mock (after its delayMs, holding no lock) and reply from flow answer
// locally, and a mock disconnect records no answer and the error
// "Disconnected by Brelvo mock rule". A locally answered flow starts as
// replay_flow makes it, with the decision's hit appended, and is stored
// through save_replay. Returns the new flow. Errors: the store's text when
// the rules cannot be read, and replay_forward's connect, write and read
// failures; nothing is recorded then. No breakpoint, network rule or
// no-caching setting applies. `store` must not be null.
boost::asio::awaitable<Result<model::Flow>> replay(std::shared_ptr<store::Store> store,
                                                   model::Flow stored);

// Stores a replay flow that was answered locally with store_flow; nothing
// without a store. A failure is reported as "replay record error: {}"
// (proxy/exchange/background_error.h). `store` and `flow` must outlive the
// wait.
boost::asio::awaitable<void> save_replay(store::Store* store, const model::Flow& flow);

}  // namespace brelvo::proxy
