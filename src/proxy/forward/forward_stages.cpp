// The forwarding stages that a live request and a replay share.
#include "proxy/forward/forward_stages.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/unicode.h"
#include "proxy/exchange/failure.h"
#include "proxy/reader/http_reader.h"
#include "proxy/reader/read_error.h"
#include "rules/rewrite.h"

namespace brelvo::proxy {

namespace net = boost::asio;

void rewrite_request_side(Exchange& ex, http::Request& request) {
  const auto& rewrite = ex.rules.rewrite;
  if (!rewrite || !rewrite->second.request_configured()) return;
  rules::apply_rewrite(request, rewrite->second);
  ex.flow.rule_hits.push_back(rules::hit(rewrite->first, "rewrite"));
}

net::awaitable<void> rewrite_delay(const Exchange& ex) {
  const auto& rewrite = ex.rules.rewrite;
  if (!rewrite || rewrite->second.delay_ms == 0) co_return;
  net::steady_timer timer(co_await net::this_coro::executor,
                          std::chrono::milliseconds(rewrite->second.delay_ms));
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
}

net::awaitable<Result<>> connect_upstream(Forwarding& fwd) {
  const ForwardTarget& target = fwd.target;
  auto upstream = co_await connect_stream_measured(target.host, target.port, target.tls);
  if (!upstream) co_return std::move(upstream).take_error();
  fwd.upstream = std::move(upstream).value();
  co_return Result<>();
}

net::awaitable<Result<>> send_request(Forwarding& fwd, const http::Request& request,
                                      TokenBucket* upload) {
  ProxyIo& io = *fwd.upstream.io;
  auto written = http::to_bytes(request);
  if (!written) co_return Error{"cannot write the request: " + written.error()};
  const std::string& bytes = *written;
  if (upload) {
    auto copied = co_await network::copy_limited(bytes, io, *upload);
    if (!copied) co_return std::move(copied).take_error();
  } else {
    const WriteOutcome wrote = co_await write_whole(io, net::buffer(bytes));
    if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  }
  fwd.sent = base::MonoClock::now();
  co_return Result<>();
}

net::awaitable<WholeAnswer> read_whole_answer(Exchange& ex, Forwarding& fwd,
                                              const InterimRelay& relay) {
  WholeAnswer out;
  const bool head_request = platform::ascii_iequals(ex.meta.method, "HEAD");
  std::string carried;
  std::optional<base::MonoClock::time_point> first_byte;
  for (;;) {
    auto read = co_await read_message_timed(*fwd.upstream.io, false, std::move(carried),
                                            ReadLimits{}, head_request);
    if (!read) {
      out.failure = WholeAnswer::Failure::Read;
      out.category = std::string(upstream_read_category(read.error()));
      out.error = std::move(read).take_error().text;
      co_return out;
    }
    if (!first_byte) first_byte = read->first_byte;
    if (read->invalid) {
      out.failure = WholeAnswer::Failure::Invalid;
      out.error = "invalid response: " + read->invalid->text;
      co_return out;
    }
    // Interim (1xx) heads come before the final answer; a 101 is no interim
    // answer (it ends the framing).
    const unsigned status = read->head ? read->head->status : 0;
    if (status == 101) {
      out.failure = WholeAnswer::Failure::Invalid;
      out.error = std::string(kUnaskedSwitchError);
      co_return out;
    }
    const bool interim = status / 100 == 1 && status != 101;
    if (!interim || read->end_of_stream) {
      out.closed = read->end_of_stream;
      out.size = read->bytes.size();
      if (read->head) {
        // The parser keeps a chunked body's data; any other body is the
        // bytes after the head.
        out.answered = true;
        out.response.head = std::move(*read->head);
        if (out.response.head.framing.kind == http::Framing::Kind::Chunked) {
          out.response.body = std::move(read->body);
        } else {
          read->bytes.erase(0, std::min(out.response.head.length, read->bytes.size()));
          out.response.body = std::move(read->bytes);
        }
      }
      out.cut = read->cut;
      break;
    }
    if (relay) {
      auto head = http::head_bytes(http::Response{std::move(*read->head), {}});
      if (!head) {
        out.failure = WholeAnswer::Failure::Relay;
        out.error = std::move(head).take_error().text;
        co_return out;
      }
      if (auto wrote = co_await relay(*head); !wrote) {
        out.failure = WholeAnswer::Failure::Relay;
        out.error = wrote.error();
        co_return out;
      }
    }
    carried = std::move(read->leftover);
  }
  model::Timing timing = fwd.upstream.timing;
  if (first_byte) {
    timing.ttfb_ms = base::whole_ms(*first_byte - fwd.sent);
    timing.download_ms = base::elapsed_ms(*first_byte);
  }
  ex.flow.timing = timing;
  co_return out;
}

bool rewrite_response_side(Exchange& ex, http::Response& answer) {
  const auto& rewrite = ex.rules.rewrite;
  if (!rewrite || !rewrite->second.response_configured()) return false;
  rules::apply_rewrite_response(answer, rewrite->second);
  ex.flow.rule_hits.push_back(rules::hit(rewrite->first, "rewrite_response"));
  return true;
}

}  // namespace brelvo::proxy
