#include "proxy/forward/replay.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/answer.h"
#include "http/date.h"
#include "http/message.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "http/request_meta.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/stderr_line.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "proxy/connection/exchange_context.h"
#include "proxy/connection/http_reader.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/decision.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

std::string stored_request_body(const model::Flow& stored) {
  if (stored.request_body_base64.empty()) return stored.request_body;
  auto decoded = base64::decode(stored.request_body_base64);
  return decoded ? std::move(decoded).value() : std::string();
}

void print_record_error(const std::string& error) {
  platform::print_stderr_line("replay record error: " + error);
}

}  // namespace

std::string request_for_replay(const model::Flow& stored) {
  const std::string body = stored_request_body(stored);
  std::string out;
  out.reserve(256 + body.size());
  out += stored.method;
  out += ' ';
  out += stored.path;
  out += " HTTP/1.1\r\nHost: ";
  out += http::authority(stored.host, stored.port, stored.scheme);
  out += "\r\n";
  for (const auto& [name, value] : http::forwardable_headers(stored.request_headers))
    http::append_header_line(out, name, value);
  if (!body.empty()) http::append_header_line(out, "content-length", std::to_string(body.size()));
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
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

net::awaitable<Result<model::Flow>> replay_forward(
    std::shared_ptr<const std::vector<model::Rule>> rules, ReplayTarget target,
    std::optional<model::RuleHit> hit, MonoClock::time_point start, model::Flow stored,
    std::shared_ptr<store::Store> store, std::int64_t started_at) {
  std::string request = request_for_replay(stored);
  model::Flow flow = replay_flow(stored, started_at);
  if (hit) flow.rule_hits.push_back(std::move(*hit));
  const std::uint64_t request_size = request.size();

  if (target.host != stored.host || target.port != stored.port || target.path != stored.path) {
    request = http::rewrite_request(
        request, stored.method, target.path,
        http::authority(target.host, target.port, target.tls ? "https" : "http"));
  }
  const auto rewrite = rules ? rules::rewrite_for(*rules, stored.host, stored.path) : std::nullopt;
  if (rewrite) {
    if (rewrite->second.request_configured()) {
      request = rules::apply_rewrite(request, rewrite->second);
      flow.rule_hits.push_back(rules::hit(rewrite->first, "rewrite"));
    }
    if (rewrite->second.delay_ms > 0) {
      net::steady_timer timer(co_await net::this_coro::executor,
                              std::chrono::milliseconds(rewrite->second.delay_ms));
      co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
  }

  auto upstream = co_await connect_stream_measured(target.host, target.port, target.tls);
  if (!upstream) co_return std::move(upstream).take_error();
  ProxyIo& io = *upstream->io;
  const WriteOutcome wrote = co_await write_whole(io, net::buffer(request));
  if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  if (const ErrorCode ec = co_await flush_stream(io)) co_return Error{io_error_text(ec)};
  // (Arguments named: g++ 12 mishandles temporaries inside co_await.)
  const ReadLimits limits;
  const bool head_request = platform::ascii_iequals(stored.method, "HEAD");
  auto response = co_await read_response_timed(io, MonoClock::now(), limits, head_request);
  if (!response) co_return std::move(response).take_error();
  if (response->invalid) co_return Error{"invalid response: " + response->invalid->text};
  std::string answer = std::move(response->bytes);
  if (rewrite && rewrite->second.response_configured()) {
    answer = rules::apply_rewrite_response(answer, rewrite->second);
    flow.rule_hits.push_back(rules::hit(rewrite->first, "rewrite_response"));
  }

  flow.status = http::parse_status(answer);
  flow.request_size = request_size;
  flow.response_size = answer.size();
  flow.duration_ms = elapsed_ms(start);
  flow.response_headers = http::parse_headers(http::split_message(answer).head);
  http::set_body(flow, false, answer);
  model::Timing timing = upstream->timing;
  timing.ttfb_ms = response->ttfb_ms;
  timing.download_ms = response->download_ms;
  flow.timing = timing;
  if (store) {
    if (auto stored_flow = co_await store_flow(store, flow); !stored_flow)
      print_record_error(stored_flow.error());
  }
  co_return flow;
}

void save_replay(store::Store* store, const model::Flow& flow) {
  if (!store) return;
  if (auto stored = store->add_flow(flow); !stored) print_record_error(stored.error());
}

Result<std::string> reply_from_flow_response(store::Store& store,
                                             const rules::ReplyFromFlowConfig& config) {
  const std::string id(platform::trim_unicode_whitespace(config.flow_id));
  if (id.empty()) return Error{"flowId is required"};
  auto found = store.flows_by_ids({id});
  if (!found) return std::move(found).take_error();
  if (found->empty()) return Error{"flow \"" + id + "\" not found"};
  const model::Flow& flow = found->front();
  if (!flow.status) return Error{"flow \"" + id + "\" has no response"};

  std::string body;
  if (!flow.response_body_base64.empty()) {
    auto decoded = base64::decode(flow.response_body_base64);
    if (!decoded) return Error{"flow \"" + id + "\" has an undecodable response body"};
    body = std::move(decoded).value();
  } else {
    body = flow.response_body;
  }

  model::HeaderList headers = flow.response_headers;
  if (config.refresh_times) {
    const std::int64_t base = http::http_date_seconds(headers).value_or(flow.started_at / 1000);
    const std::int64_t now = platform::now_ms() / 1000;
    http::refresh_time_headers(headers, base, now);
  }

  const auto keep = [](std::string_view name) {
    return !http::is_hop_by_hop(name) && !platform::ascii_iequals(name, "content-length");
  };
  return http::answer(*flow.status, http::status_reason(*flow.status), headers, body, keep);
}

}  // namespace brelvo::proxy
