// Forwarding, response stage: the answer read whole or relayed as it
// arrives, the flow completed and stored.
#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy/breakpoint_convert.h"
#include "proxy/failure.h"
#include "proxy/forward_stages.h"
#include "proxy/http_framing.h"
#include "proxy/http_message.h"
#include "proxy/http_reader.h"
#include "proxy/request_forms.h"
#include "proxy/sse_live.h"
#include "proxy/sse_parse.h"
#include "rules/breakpoint_queue.h"
#include "rules/decision.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

constexpr std::size_t kRelayReadBytes = 16384;
constexpr auto kRelayReadTimeout = std::chrono::seconds(30);

// The request side of the flow, and the flow stored. `closed`: the answer
// ended with the server's end of stream.
net::awaitable<RequestOutcome> complete(Exchange& ex, bool closed) {
  model::Flow& flow = ex.flow;
  if (!ex.edited_request) {
    set_body(flow, true, ex.raw);
  } else {
    const breakpoint::BreakpointMessage& edited = *ex.edited_request;
    flow.method = edited.method;
    flow.request_headers = edited.headers;
    if (edited.body_edited || !edited.original_body) {
      flow.request_body = edited.body;
      flow.request_body_base64.clear();
    } else {
      set_body(flow, true, ex.raw);  // the body went upstream as the client sent it
    }
    flow.host = ex.target.host;
    flow.port = ex.target.port;
    flow.path = ex.target.path;
    flow.scheme = ex.target.tls ? "https" : "http";
  }
  auto stored = co_await store_flow(ex.context.store, flow);
  ex.upstream.io.reset();
  if (!stored) co_return RequestOutcome::failed(stored.error());
  // An answer delimited by the server's close (or cut short of its length)
  // tells the client that the connection ends here; keeping a tunnel open
  // would leave the client waiting for bytes that never come.
  co_return closed ? RequestOutcome::close() : RequestOutcome::go_on();
}

// Writes an answer to the client, paced by the download limiter when there
// is one; the write error's text on failure.
template <class Client>
net::awaitable<Result<>> write_answer(Client& client, std::string_view bytes,
                                      std::optional<TokenBucket>& limiter) {
  if (limiter) {
    auto copied = co_await network::copy_limited(bytes, client, *limiter);
    if (!copied) co_return std::move(copied).take_error();
    co_return Result<>();
  }
  const WriteOutcome wrote = co_await write_whole(client, net::buffer(bytes));
  if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  co_return Result<>();
}

template <class Client>
net::awaitable<RequestOutcome> respond_buffered(Client& client, Exchange& ex) {
  store::Store& store = *ex.context.store;
  auto read = co_await read_message_timed(*ex.upstream.io, false);
  if (!read) {
    co_return RequestOutcome::failed(record_failed_flow(
        store, ex.flow, ex.start, classify_upstream_read(read.error()), read.error()));
  }
  const bool closed = read->end_of_stream;
  model::Timing timing = ex.upstream.timing;
  if (read->first_byte) {
    timing.ttfb_ms = whole_ms(*read->first_byte - ex.sent);
    timing.download_ms = elapsed_ms(*read->first_byte);
  }
  ex.flow.timing = timing;
  std::string answer = std::move(read->bytes);

  // A server that sent nothing leaves nothing to rewrite or to pause at.
  const bool answered = !answer.empty();
  if (answered && ex.rewrite && ex.rewrite->second.response_configured()) {
    answer = rules::apply_rewrite_response(answer, ex.rewrite->second);
    ex.flow.rule_hits.push_back(rules::hit(ex.rewrite->first, "rewrite_response"));
  }

  auto paused =
      answered ? breakpoint_for(ex.context, ex.meta, breakpoint::Stage::Response) : std::nullopt;
  if (paused) {
    ex.flow.rule_hits.push_back(rules::hit(paused->first, "breakpoint_response"));
    breakpoint::BreakpointMessage message;
    message.method = ex.meta.method;
    message.url = request_url(ex.meta);
    message.status = parse_status(answer);
    message.headers = parse_headers(split_message(answer).head);
    message.set_body_bytes(body_bytes(answer));
    message.reason = reason_phrase(answer);
    message.stage = breakpoint::Stage::Response;
    breakpoint::BreakpointQueue& queue = *ex.context.breakpoints;
    const std::string id =
        queue.register_entry(ex.flow.id, paused->first, user_agent(ex.meta), std::move(message));
    const breakpoint::WaitOutcome outcome = co_await queue.wait(id, client);
    std::optional<breakpoint::BreakpointMessage> left = queue.finish(id);
    if (outcome == breakpoint::WaitOutcome::Abort) {
      ex.flow.error = std::string(kResponseAbortError);
      ex.flow.duration_ms = elapsed_ms(ex.start);
      if (auto stored = co_await store_flow(ex.context.store, ex.flow); !stored)
        co_return RequestOutcome::failed(stored.error());
      co_return RequestOutcome::go_on();
    }
    if (outcome == breakpoint::WaitOutcome::Continue && left && left->edited)
      answer = build_breakpoint_response(*left);
  }

  if (auto wrote = co_await write_answer(client, answer, ex.download); !wrote)
    co_return RequestOutcome::failed(wrote.error());

  ex.flow.status = parse_status(answer);
  ex.flow.duration_ms = elapsed_ms(ex.start);
  ex.flow.response_size = answer.size();
  ex.flow.response_headers = parse_headers(split_message(answer).head);
  set_body(ex.flow, false, answer);
  ex.flow.response_body_truncated = false;
  co_return co_await complete(ex, closed);
}

// Relays a streamed answer's body and keeps what fits of it for the flow.
template <class Client>
class StreamRelay {
 public:
  StreamRelay(Client& client, Exchange& ex, std::string head, ResponseFraming framing,
              sse::SseLive live)
      : client_(client), ex_(ex), framing_(framing), live_(std::move(live)) {
    relayed_ = head.size();
    budget_ = head.size() < kMaxMessageBytes ? kMaxMessageBytes - head.size() : 0;
    capture_ = std::move(head);
    // A declared length sizes the capture once (up to what is kept of it).
    if (framing.kind == ResponseFraming::Kind::ContentLength)
      capture_.reserve(capture_.size() +
                       static_cast<std::size_t>(std::min<std::uint64_t>(framing.content_length, budget_)));
    switch (framing.kind) {
      case ResponseFraming::Kind::NoBody:
        live_framing_ = sse::LiveFraming::NoBody;
        break;
      case ResponseFraming::Kind::Chunked:
        live_framing_ = sse::LiveFraming::Chunked;
        break;
      default:
        live_framing_ = sse::LiveFraming::Plain;
        break;
    }
  }

  // Relays the head and the body; the failure's text, or whether the body
  // ended with the server's end of stream.
  net::awaitable<Result<bool>> run(std::string early) {
    // The body bytes that came with the head and go out at once.
    std::size_t first = early.size();
    if (framing_.kind == ResponseFraming::Kind::ContentLength)
      first = std::min<std::uint64_t>(framing_.content_length, early.size());
    const std::string_view first_piece = std::string_view(early).substr(0, first);
    // Without a download limit they go in the same write as the head, so a
    // small answer reaches the client in one piece.
    const bool joined = !download() && !first_piece.empty();
    if (joined) {
      std::string out;
      out.reserve(capture_.size() + first_piece.size());
      out.append(capture_).append(first_piece);
      if (auto sent = co_await forward_body_chunk(client_, out, nullptr); !sent)
        co_return std::move(sent).take_error();
      relayed_ += first_piece.size();
      capture_chunk(capture_, budget_, truncated_, first_piece);
      sse::live_refresh(live_, live_body_, capture_, live_framing_);
    } else if (auto sent = co_await forward_body_chunk(client_, capture_, download()); !sent) {
      co_return std::move(sent).take_error();
    }
    switch (framing_.kind) {
      case ResponseFraming::Kind::NoBody:
        if (!joined && !first_piece.empty()) {
          if (auto r = co_await relay(first_piece); !r) co_return Error{r.error()};
        }
        co_return false;
      case ResponseFraming::Kind::ContentLength: {
        std::uint64_t remaining = framing_.content_length;
        if (!joined && !first_piece.empty()) {
          if (auto r = co_await relay(first_piece); !r) co_return Error{r.error()};
        }
        remaining -= first_piece.size();
        while (remaining > 0) {
          auto n = co_await read();
          if (!n) co_return std::move(n).take_error();
          if (*n == 0) co_return true;  // cut short by the server's close
          const std::size_t take = std::min<std::uint64_t>(remaining, *n);
          if (auto r = co_await relay(std::string_view(buffer_.data(), take)); !r)
            co_return Error{r.error()};
          remaining -= take;
        }
        co_return false;
      }
      case ResponseFraming::Kind::Chunked: {
        ChunkedEndWindow window;
        if (!first_piece.empty()) {
          if (!joined) {
            if (auto r = co_await relay(first_piece); !r) co_return Error{r.error()};
          }
          window.push(first_piece);
        }
        while (!window.ended()) {
          auto n = co_await read();
          if (!n) co_return std::move(n).take_error();
          if (*n == 0) co_return true;
          const std::string_view piece(buffer_.data(), *n);
          if (auto r = co_await relay(piece); !r) co_return Error{r.error()};
          window.push(piece);
        }
        co_return false;
      }
      case ResponseFraming::Kind::UntilClose:
        if (!joined && !first_piece.empty()) {
          if (auto r = co_await relay(first_piece); !r) co_return Error{r.error()};
        }
        for (;;) {
          auto n = co_await read();
          if (!n) co_return std::move(n).take_error();
          if (*n == 0) co_return true;
          if (auto r = co_await relay(std::string_view(buffer_.data(), *n)); !r)
            co_return Error{r.error()};
        }
    }
    co_return false;
  }

  std::string& capture() { return capture_; }
  std::uint64_t relayed() const { return relayed_; }
  bool truncated() const { return truncated_; }
  sse::SseLive& live() { return live_; }

 private:
  TokenBucket* download() { return ex_.download ? &*ex_.download : nullptr; }

  net::awaitable<Result<>> relay(std::string_view chunk) {
    if (auto sent = co_await forward_body_chunk(client_, chunk, download()); !sent) co_return sent;
    relayed_ += chunk.size();
    capture_chunk(capture_, budget_, truncated_, chunk);
    sse::live_refresh(live_, live_body_, capture_, live_framing_);
    co_return Result<>();
  }

  // One read of the body into buffer_; 0 at the end of stream.
  net::awaitable<Result<std::size_t>> read() {
    if (!timer_) timer_.emplace(co_await net::this_coro::executor);
    auto outcome = co_await detail::timed_read(*ex_.upstream.io, net::buffer(buffer_), *timer_,
                                               kRelayReadTimeout);
    if (!outcome) co_return Error{"HTTP read timeout"};
    auto [ec, n] = *outcome;
    if (ec && ec != net::error::eof) co_return Error{io_error_text(ec)};
    co_return ec ? std::size_t{0} : n;
  }

  Client& client_;
  Exchange& ex_;
  ResponseFraming framing_;
  sse::SseLive live_;
  sse::LiveBody live_body_;
  sse::LiveFraming live_framing_ = sse::LiveFraming::Plain;
  std::string capture_;
  std::uint64_t budget_ = 0;
  bool truncated_ = false;
  std::uint64_t relayed_ = 0;
  std::array<char, kRelayReadBytes> buffer_;
  std::optional<net::steady_timer> timer_;
};

template <class Client>
net::awaitable<RequestOutcome> respond_streamed(Client& client, Exchange& ex) {
  store::Store& store = *ex.context.store;
  auto head = co_await read_response_header(*ex.upstream.io);
  if (!head) {
    co_return RequestOutcome::failed(record_failed_flow(
        store, ex.flow, ex.start, classify_upstream_read(head.error()), head.error()));
  }
  const auto status = parse_status(head->head);
  model::HeaderList headers = parse_headers(head->head);
  const ResponseFraming framing = response_framing(headers, status, ex.meta.method);
  sse::SseLive live =
      sse::is_sse_headers(headers)
          ? sse::SseLive::start(ex.flow.id, request_url(ex.meta), ex.meta.method, status, headers)
          : sse::SseLive::off();
  const auto first_byte = head->first_byte;
  auto relay = std::make_unique<StreamRelay<Client>>(client, ex, std::move(head->head), framing,
                                                     std::move(live));
  auto ended = co_await relay->run(std::move(head->rest));
  relay->live().finish();
  if (!ended) {
    co_return RequestOutcome::failed(record_failed_flow(
        store, ex.flow, ex.start, classify_upstream_read(ended.error()), ended.error()));
  }
  model::Timing timing = ex.upstream.timing;
  timing.ttfb_ms = whole_ms(first_byte - ex.sent);
  timing.download_ms = elapsed_ms(first_byte);
  ex.flow.timing = timing;
  ex.flow.status = status;
  ex.flow.response_headers = std::move(headers);
  ex.flow.response_body_truncated = relay->truncated();
  ex.flow.duration_ms = elapsed_ms(ex.start);
  ex.flow.response_size = relay->relayed();
  set_body_moved(ex.flow, false, std::move(relay->capture()));
  relay.reset();
  co_return co_await complete(ex, ended.value());
}

}  // namespace

template <class Client>
net::awaitable<RequestOutcome> respond(Client& client, Exchange& ex) {
  const bool buffered = (ex.rewrite && ex.rewrite->second.response_configured()) ||
                        breakpoint_for(ex.context, ex.meta, breakpoint::Stage::Response);
  if (buffered) co_return co_await respond_buffered(client, ex);
  co_return co_await respond_streamed(client, ex);
}

template net::awaitable<RequestOutcome> respond<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                      Exchange&);
template net::awaitable<RequestOutcome> respond<TlsClient>(TlsClient&, Exchange&);

}  // namespace brelvo::proxy
