#include "proxy/exchange/rule_answer.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking_pool.h"
#include "http/answer.h"
#include "http/date.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "proxy/exchange/file_answer.h"
#include "proxy/exchange/texts.h"
#include "proxy/reader/http_reader.h"
#include "rules/map_local.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

// The error answer of a failed map-local rule.
void map_local_failed(RuleAnswer& out, const rules::MapLocalError& failure) {
  out.error = failure.message;
  out.response =
      http::plain_answer(failure.kind == rules::MapLocalError::Kind::NotFound ? 404 : 500,
                         "text/plain", "Brelvo Map Local error: " + failure.message);
}

// The answer for an opened map-local file. One that fits in a capture is read
// whole, as it was always answered; a larger one carries what a capture
// keeps and leaves the rest in the file (moved from `file` into the answer).
net::awaitable<void> answer_with_file(RuleAnswer& out, rules::MapLocalOpened& file) {
  http::Response head = http::plain_answer(200, file.content_type, std::string());
  for (http::Field& field : head.head.fields)
    if (platform::ascii_iequals(field.name, "Content-Length"))
      field.value = std::to_string(file.size);
  head.head.framing.length = file.size;
  const std::uint64_t head_bytes = head_size(head);
  const std::uint64_t budget = head_bytes < kMaxMessageBytes ? kMaxMessageBytes - head_bytes : 0;
  if (file.size <= budget) {
    auto read = [&file] { return rules::fs::read_regular(file.file.get()); };
    Result<std::string> bytes = co_await base::run_blocking(std::move(read));
    if (!bytes) {
      map_local_failed(out, {rules::MapLocalError::Kind::Failure,
                             "Map Local failed to read " + file.path + ": " + bytes.error()});
    } else {
      out.response = http::plain_answer(200, file.content_type, std::move(bytes).value());
    }
    co_return;
  }
  std::string first(static_cast<std::size_t>(budget), '\0');
  auto read = [&file, &first] {
    return rules::fs::read_at(file.file.get(), 0, first.data(), first.size());
  };
  Result<std::size_t> got = co_await base::run_blocking(std::move(read));
  if (!got) {
    map_local_failed(out, {rules::MapLocalError::Kind::Failure,
                           "Map Local failed to read " + file.path + ": " + got.error()});
    co_return;
  }
  first.resize(got.value());
  if (got.value() < budget) {
    // It shrank since it was opened: what it holds now is the whole answer.
    out.response = http::plain_answer(200, file.content_type, std::move(first));
    co_return;
  }
  head.body = std::move(first);
  out.response = std::move(head);
  out.file = std::move(file);
}

}  // namespace

net::awaitable<RuleAnswer> answer_for(const rules::Evaluation& evaluation,
                                      const http::RequestMeta& request, store::Store& store) {
  using Action = rules::DecisionAction;
  const Action& action = evaluation.decision.action;
  RuleAnswer out;
  if (std::holds_alternative<Action::Block>(action)) {
    out.response = http::plain_answer(403, "text/plain", std::string(kBlockedBody));
  } else if (const auto* local = std::get_if<Action::MapLocal>(&action)) {
    // The file: the rule's capture pattern against host followed by path.
    auto open = [&] {
      const std::string key = request.host + request.path;
      return rules::open_map_local_expanded(evaluation.map_local_pattern, key, local->target,
                                            request.path);
    };
    auto file = co_await base::run_blocking(std::move(open));
    if (file) {
      rules::MapLocalOpened opened = std::move(file).value();
      co_await answer_with_file(out, opened);
    } else {
      map_local_failed(out, file.error());
    }
  } else if (const auto* mock = std::get_if<Action::Mock>(&action)) {
    if (mock->config.delay_ms > 0) {
      net::steady_timer timer(co_await net::this_coro::executor,
                              std::chrono::milliseconds(mock->config.delay_ms));
      co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
    out.response = rules::mock_response(mock->config);
  } else if (const auto* reply = std::get_if<Action::ReplyFromFlow>(&action)) {
    auto answer = reply_from_flow_response(store, reply->config);
    if (answer) {
      out.error = "Answered from historical flow " +
                  std::string(platform::trim_unicode_whitespace(reply->config.flow_id));
      out.response = std::move(answer).value();
    } else {
      out.error = answer.error();
      out.response =
          http::plain_answer(500, "text/plain", "Brelvo Reply from flow error: " + answer.error());
    }
  }
  co_return out;
}

Result<http::Response> reply_from_flow_response(store::Store& store,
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
    auto decoded = platform::base64::decode(flow.response_body_base64);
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
  http::Response answer =
      http::answer(*flow.status, http::status_reason(*flow.status), headers, std::move(body), keep);
  // A stored header of any origin (an imported file, say) that holds CR, LF
  // or NUL would split the answer: the rule answers with its error instead.
  if (auto writable = http::check_writable(answer); !writable)
    return Error{"flow \"" + id + "\" has a response that cannot be sent: " + writable.error()};
  return answer;
}

}  // namespace brelvo::proxy
