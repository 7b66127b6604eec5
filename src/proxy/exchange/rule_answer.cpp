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

#include "http/answer.h"
#include "http/date.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "proxy/exchange/blocking.h"
#include "proxy/exchange/texts.h"
#include "rules/map_local.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

net::awaitable<RuleAnswer> answer_for(const rules::Evaluation& evaluation,
                                      const http::RequestMeta& request, store::Store& store) {
  using Action = rules::DecisionAction;
  const Action& action = evaluation.decision.action;
  RuleAnswer out;
  if (std::holds_alternative<Action::Block>(action)) {
    out.response = http::plain_answer(403, "text/plain", std::string(kBlockedBody));
  } else if (const auto* local = std::get_if<Action::MapLocal>(&action)) {
    // The file: the rule's capture pattern against host followed by path.
    auto read = [&] {
      const std::string key = request.host + request.path;
      return rules::read_map_local_expanded(evaluation.map_local_pattern, key, local->target,
                                            request.path);
    };
    auto file = co_await run_blocking(std::move(read));
    if (file) {
      out.response =
          http::plain_answer(200, file.value().content_type, std::move(file.value().bytes));
    } else {
      const rules::MapLocalError& failure = file.error();
      out.error = failure.message;
      out.response =
          http::plain_answer(failure.kind == rules::MapLocalError::Kind::NotFound ? 404 : 500,
                             "text/plain", "Brelvo Map Local error: " + failure.message);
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
