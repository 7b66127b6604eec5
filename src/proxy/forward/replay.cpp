#include "proxy/forward/replay.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include <boost/asio/use_awaitable.hpp>
#include "http/answer.h"
#include "http/date.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "http/request_meta.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "proxy/exchange/background_error.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/exchange/file_answer.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/rule_answer.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/flow_start.h"
#include "proxy/forward/forward_stages.h"
#include "proxy/reader/http_reader.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/decision.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

std::string stored_request_body(const model::Flow& stored) {
  if (stored.request_body_base64.empty()) return stored.request_body;
  auto decoded = platform::base64::decode(stored.request_body_base64);
  return decoded ? std::move(decoded).value() : std::string();
}

// Flow error of a replay that a mock rule cut: there is no client connection
// to reset, so no suffix says so.
constexpr std::string_view kReplayDisconnectError = "Disconnected by Brelvo mock rule";

// The start of the error of a replay whose request cannot be written as it
// is stored (a method, target or header holding CR, LF or NUL).
constexpr std::string_view kReplayUnwritable = "the stored request cannot be sent: ";

// The byte count of an answer as written; 0 for one that cannot be (the
// flow only records it, nothing is sent).
std::uint64_t wire_size(const http::Response& answer) {
  auto bytes = http::to_bytes(answer);
  return bytes ? bytes->size() : 0;
}

}  // namespace

http::Request request_for_replay(const model::Flow& stored) {
  std::string body = stored_request_body(stored);
  std::vector<http::Field> fields;
  fields.reserve(stored.request_headers.size() + 3);
  fields.push_back(http::Field{"Host", http::authority(stored.host, stored.port, stored.scheme)});
  for (const auto& [name, value] : http::forwardable_headers(stored.request_headers))
    fields.push_back(http::Field{name, value});
  if (!body.empty()) fields.push_back(http::Field{"content-length", std::to_string(body.size())});
  fields.push_back(http::Field{"Connection", "close"});
  return http::upstream_request(stored.method, stored.path, std::move(fields), std::move(body));
}

model::Flow replay_flow(const model::Flow& stored, std::int64_t started_at) {
  model::Flow flow;
  flow.id = platform::uuid_v4();
  flow.method = stored.method;
  flow.scheme = stored.scheme;
  flow.host = stored.host;
  flow.port = stored.port;
  flow.path = stored.path;
  flow.started_at = started_at;
  for (const auto& header : http::forwardable_headers(stored.request_headers))
    flow.request_headers.push_back(header);
  flow.request_body = stored.request_body;
  flow.request_body_base64 = stored.request_body_base64;
  flow.origin = "replay";
  return flow;
}

Exchange replay_exchange(const model::Flow& stored, rules::Evaluation rules,
                         std::int64_t started_at) {
  Exchange ex;
  ex.flow = replay_flow(stored, started_at);
  ex.meta.method = stored.method;
  ex.meta.scheme = stored.scheme;
  ex.meta.host = stored.host;
  ex.meta.port = stored.port;
  ex.meta.path = stored.path;
  ex.meta.headers = ex.flow.request_headers;
  ex.meta.request = request_for_replay(stored);
  ex.rules = std::move(rules);
  return ex;
}

net::awaitable<Result<model::Flow>> replay_forward(Exchange ex, ForwardTarget target) {
  Forwarding fwd;
  fwd.target = std::move(target);

  http::Request request = std::move(ex.meta.request);
  auto stored_bytes = http::to_bytes(request);
  if (!stored_bytes) co_return Error{std::string(kReplayUnwritable) + stored_bytes.error()};
  const std::uint64_t request_size = stored_bytes->size();
  stored_bytes = std::string();
  if (fwd.target.host != ex.meta.host || fwd.target.port != ex.meta.port ||
      fwd.target.path != ex.meta.path) {
    request.head.target = fwd.target.path;
    http::set_field(
        request.head.fields, "Host",
        http::authority(fwd.target.host, fwd.target.port, fwd.target.tls ? "https" : "http"));
  }
  rewrite_request_side(ex, request);
  // Refused before any connection is made: the upstream sees nothing.
  if (auto writable = http::check_writable(request); !writable)
    co_return Error{std::string(kReplayUnwritable) + writable.error()};
  co_await rewrite_delay(ex);

  if (auto connected = co_await connect_upstream(fwd); !connected)
    co_return std::move(connected).take_error();
  if (auto sent = co_await send_request(fwd, request, nullptr); !sent)
    co_return std::move(sent).take_error();
  // (Named: g++ 12 mishandles temporaries inside co_await.)
  const InterimRelay skip_interim;
  WholeAnswer response = co_await read_whole_answer(ex, fwd, skip_interim);
  if (response.failure != WholeAnswer::Failure::None) co_return Error{std::move(response.error)};
  model::Flow& flow = ex.flow;
  if (response.answered) {
    http::Response& answer = response.response;
    const bool rewritten = rewrite_response_side(ex, answer);
    const std::uint64_t size = rewritten ? wire_size(answer) : response.size;
    fill_static(flow, answer, base::elapsed_ms(ex.start), size);
  } else {
    flow.duration_ms = base::elapsed_ms(ex.start);
  }
  flow.request_size = request_size;
  if (ex.context.store) {
    if (auto stored_flow = co_await store_flow(*ex.context.store, flow); !stored_flow)
      report_background_error(BackgroundWork::ReplayFlow, stored_flow.error());
  }
  co_return std::move(flow);
}

net::awaitable<Result<model::Flow>> replay(std::shared_ptr<store::Store> store,
                                           model::Flow stored) {
  const base::MonoClock::time_point start = base::MonoClock::now();
  auto rules = store->cached_rules();
  if (!rules) co_return std::move(rules).take_error();
  const std::shared_ptr<const std::vector<model::Rule>> rule_list = std::move(rules).value();
  // The map-local pattern comes with the decision; the method only picks
  // breakpoints, which do not act on a replay.
  rules::Evaluation evaluation =
      rules::evaluate(*rule_list, stored.host, stored.port, stored.path, stored.method);
  const std::int64_t started_at = platform::now_ms();
  const bool tls = http::is_tls_scheme(stored.scheme);

  Exchange ex = replay_exchange(stored, std::move(evaluation), started_at);
  if (ex.rules.decision.hit) ex.flow.rule_hits.push_back(std::move(*ex.rules.decision.hit));
  ex.context.store = store;
  ex.start = start;
  if (auto target = forward_target(ex.rules.decision, ex.meta, tls))
    co_return co_await replay_forward(std::move(ex), std::move(*target));

  // Every other action answers as the live proxy does (answer_for); a
  // disconnect has no client connection to reset, so its error says only
  // that the rule cut it.
  RuleAnswer answer = co_await answer_for(ex.rules, ex.meta, *store);
  if (!answer.response && !answer.error) answer.error = std::string(kReplayDisconnectError);
  model::Flow flow = std::move(ex.flow);
  // A file larger than a flow keeps is not read past what the answer holds:
  // the flow counts its whole size.
  if (answer.response && answer.file)
    fill_file_answer(flow, *answer.response, base::elapsed_ms(start),
                     head_size(*answer.response) + answer.file->size);
  else if (answer.response)
    fill_static(flow, *answer.response, base::elapsed_ms(start), wire_size(*answer.response));
  else
    flow.duration_ms = base::elapsed_ms(start);
  flow.error = std::move(answer.error);
  co_await save_replay(store.get(), flow);
  co_return std::move(flow);
}

net::awaitable<void> save_replay(store::Store* store, const model::Flow& flow) {
  if (!store) co_return;
  if (auto stored = co_await store_flow(*store, flow); !stored)
    report_background_error(BackgroundWork::ReplayFlow, stored.error());
}

}  // namespace brelvo::proxy
