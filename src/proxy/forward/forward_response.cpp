// Forwarding, response stage: the answer read whole or relayed as it
// arrives, the flow completed and stored.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/utf8.h"
#include "client_app/client_app.h"
#include "http/flow_fields.h"
#include "http/head_edit.h"
#include "http/message_parser.h"
#include "http/messages.h"
#include "platform/unicode.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/forward/breakpoint_convert.h"
#include "proxy/forward/flow_start.h"
#include "proxy/forward/forward_stages.h"
#include "proxy/reader/http_reader.h"
#include "proxy/sse/sse_live.h"
#include "proxy/sse/sse_parse.h"
#include "rules/breakpoint_queue.h"
#include "rules/decision.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

// One read of a streamed body. A large answer from a fast server fills it
// at each read, so the size sets how many reads and client writes (each a
// wake-up of the reader on the other side) the answer takes: 16 per MiB.
// The buffer lives as long as the relay.
constexpr std::size_t kRelayReadBytes = 65536;
constexpr auto kRelayReadTimeout = std::chrono::seconds(30);

// The request side of the flow, and the flow stored, once the answer has
// been written whole to `client`. `closed`: the answer ended with the
// server's end of stream.
template <class Client>
net::awaitable<RequestOutcome> complete(Client& client, Exchange& ex, Forwarding& fwd,
                                        bool closed) {
  model::Flow& flow = ex.flow;
  // The answer is relayed whole and nothing reads the server any more: its
  // connection (and the TLS session over it) goes now, not after the flow's
  // commit, which under load can take tens of milliseconds.
  fwd.upstream.io.reset();
  if (!fwd.edited_request) {
    http::set_body_data(flow, true, ex.meta.request.body);
  } else {
    const rules::breakpoint::BreakpointMessage& edited = *fwd.edited_request;
    flow.method = edited.method;
    flow.request_headers = edited.headers;
    if (edited.body_edited || !edited.original_body) {
      flow.request_body = edited.body;
      flow.request_body_base64.clear();
    } else {
      http::set_body_data(flow, true,
                          ex.meta.request.body);  // the body went upstream as the client sent it
    }
    flow.host = fwd.target.host;
    flow.port = fwd.target.port;
    flow.path = fwd.target.path;
    flow.scheme = fwd.target.tls ? "https" : "http";
  }
  // The flow goes no further than the store: its row alone keeps the bodies.
  if (!ex.context.https) {
    // A plain connection ends with this exchange: once its flow is handed
    // in, its end goes out, and nothing of it waits for the commit.
    co_await store_flow_of_ended_connection(*ex.context.store, flow, ex.context.under_way);
    end_after_answer(client);
    co_return RequestOutcome::close();
  }
  // The tunnel reads on only once the flow is stored; a client done with it
  // closes meanwhile, and its next connection is looked up before then.
  client_app::answered(ex.context.connection_id);
  auto stored = co_await store_last_flow(*ex.context.store, flow);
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

// The answer's head as the client gets it. It speaks of the client's
// connection: it ends after this answer when the client asked so, or when
// the server's close ends the answer (nothing can follow it on the client's
// connection). A 101 goes as it came: its Connection field belongs to the
// upgrade.
void for_client(const Exchange& ex, http::Head& head, bool ends_with_close) {
  if (ex.context.client_closes) return http::relay_to_client(head, http::ClientConnection::Closes);
  if (head.status == 101) return;
  http::relay_to_client(
      head, ends_with_close ? http::ClientConnection::Closes : http::ClientConnection::GoesOn);
}

// The reason phrase as the flow's text shows it: lossy UTF-8, trimmed.
std::string reason_text(const http::Head& head) {
  return std::string(platform::trim_unicode_whitespace(base::to_utf8_lossy(head.reason)));
}

bool is_head_request(const Exchange& ex) { return platform::ascii_iequals(ex.meta.method, "HEAD"); }

// Interim (1xx) heads go to the client as they come; a 101 is no interim
// answer (it ends the framing).
bool is_interim(unsigned status) { return status / 100 == 1 && status != 101; }

// The outcome of an exchange whose answer was cut off inside its chunked
// body (`cut`): stored with its error, it fails.
RequestOutcome cut_failed(RequestOutcome outcome, bool cut) {
  if (!cut || outcome.kind == RequestOutcome::Kind::Failed) return outcome;
  return RequestOutcome::failed(std::string(kChunkedCutError));
}

template <class Client>
net::awaitable<RequestOutcome> respond_buffered(Client& client, Exchange& ex, Forwarding& fwd) {
  const InterimRelay relay = [&client, &fwd](std::string_view head) {
    return write_answer(client, head, fwd.download);
  };
  WholeAnswer read = co_await read_whole_answer(ex, fwd, relay);
  switch (read.failure) {
    case WholeAnswer::Failure::None:
      break;
    case WholeAnswer::Failure::Read:
      co_return co_await fail_exchange(ex, read.category, read.error);
    case WholeAnswer::Failure::Invalid:
      co_return co_await refuse_answer(client, ex, read.error, false);
    case WholeAnswer::Failure::Relay:
      co_return co_await fail_exchange(ex, kClientWriteCategory, read.error);
  }
  http::Response answer = std::move(read.response);

  // A server that sent nothing leaves nothing to rewrite or to pause at.
  const bool answered = read.answered;
  bool edited = answered && rewrite_response_side(ex, answer);

  if (answered && ex.rules.response_breakpoint) {
    rules::breakpoint::BreakpointMessage message;
    message.status = static_cast<std::uint16_t>(answer.head.status);
    message.headers = http::header_list(answer.head);
    message.set_body_bytes(answer.body);
    message.reason = reason_text(answer.head);
    Pause pause =
        co_await pause_at(client, ex, rules::breakpoint::Stage::Response, std::move(message));
    if (pause.outcome == rules::breakpoint::WaitOutcome::Abort) {
      ex.flow.error = std::string(kResponseAbortError);
      ex.flow.duration_ms = base::elapsed_ms(ex.start);
      if (auto stored = co_await store_flow(*ex.context.store, ex.flow); !stored)
        co_return RequestOutcome::failed(stored.error());
      co_return RequestOutcome::go_on();
    }
    if (pause.outcome == rules::breakpoint::WaitOutcome::Continue && pause.left &&
        pause.left->edited) {
      answer = build_breakpoint_response(*pause.left);
      edited = true;
    }
  }

  // The flow keeps the server's head (as rewritten or edited) and counts the
  // answer's bytes as they came, or as they are when made anew.
  // An edited answer that cannot be written as it stands is refused, not
  // sent split.
  std::uint64_t size = answered ? read.size : 0;
  if (answered && edited) {
    auto rebuilt = http::to_bytes(answer);
    if (!rebuilt)
      co_return co_await refuse_answer(client, ex, "cannot write the answer: " + rebuilt.error(),
                                       false);
    size = rebuilt->size();
  }
  http::Head server_head = answer.head;
  if (answered) {
    for_client(ex, answer.head, read.closed);
    // A chunked body cut short goes on cut short: the client sees the close
    // inside it, as the server's close came.
    const bool cut = read.cut && http::fields_say_chunked(answer.head.fields);
    auto bytes = cut ? http::cut_chunked_bytes(answer) : http::to_bytes(answer);
    if (!bytes)
      co_return co_await refuse_answer(client, ex, "cannot write the answer: " + bytes.error(),
                                       false);
    if (auto wrote = co_await write_answer(client, *bytes, fwd.download); !wrote)
      co_return co_await fail_exchange(ex, kClientWriteCategory, wrote.error());
  }

  ex.flow.duration_ms = base::elapsed_ms(ex.start);
  ex.flow.response_size = size;
  if (answered) {
    ex.flow.status = static_cast<std::uint16_t>(server_head.status);
    ex.flow.response_headers = http::header_list(server_head);
  } else {
    ex.flow.status.reset();
    ex.flow.response_headers.clear();
  }
  // The flow has the body: the answer does not wait for the commit beside
  // it.
  http::set_body_data_moved(ex.flow, false, std::move(answer.body));
  ex.flow.response_body_truncated = false;
  if (read.cut) {
    ex.flow.response_body_truncated = true;
    ex.flow.error = std::string(kChunkedCutError);
  }
  co_return cut_failed(co_await complete(client, ex, fwd, read.closed), read.cut);
}

// How a streamed relay ended, when it did not fail.
enum class RelayEnding {
  Complete,  // the body ended where its framing says
  Closed,    // the server's end of stream ended it (as its framing says, or short)
  Invalid,   // the body broke its framing; `invalid_text` says how
};

// Relays a streamed answer's body and keeps what fits of it for the flow.
// Only the bytes the parser takes as the answer's are relayed: bytes after
// the end of the body (or after a head that has no body) are dropped.
template <class Client>
class StreamRelay {
 public:
  // `head_size`: the byte count of the server's head as it came.
  StreamRelay(Client& client, const Exchange& ex, Forwarding& fwd, std::size_t head_size,
              http::MessageParser& parser, sse::SseLive live)
      : client_(client), fwd_(fwd), parser_(parser), live_(std::move(live)) {
    const http::Framing framing = parser.head().framing;
    budget_ = head_size < kMaxMessageBytes ? kMaxMessageBytes - head_size : 0;
    // The flow keeps the server's head; the client gets it speaking of its
    // own connection.
    http::Response server{parser.head(), {}};
    // The parser's head is always writable; a refusal still sends nothing
    // (run() fails with it).
    auto head = http::head_bytes(server);
    if (head)
      head_ = std::move(*head);
    else
      refused_ = "cannot write the answer: " + head.error();
    const bool ends_with_close = framing.kind == http::Framing::Kind::UntilClose;
    for_client(ex, server.head, ends_with_close);
    // Most answers need no edit for the client: their head goes out as the
    // flow keeps it, written once.
    if (server.head.fields != parser.head().fields) {
      auto relayed = http::head_bytes(server);
      if (relayed)
        head_out_ = std::move(*relayed);
      else
        refused_ = "cannot write the answer: " + relayed.error();
    }
    chunked_ = framing.kind == http::Framing::Kind::Chunked;
    // The flow keeps a chunked body's data as the parser takes it apart, as
    // much of it as the capture may hold.
    if (chunked_) parser_.keep_body(true, budget_);
    relayed_ = head_size;  // the server's answer, as the buffered path counts it
    // A declared length sizes the capture once (up to what is kept of it).
    if (framing.kind == http::Framing::Kind::Length)
      capture_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, budget_)));
  }

  // Relays the head and the body; the failure's text, or how the body ended.
  net::awaitable<Result<RelayEnding>> run(std::string early) {
    if (refused_) co_return Error{*refused_};
    const std::string_view head = head_out_.empty() ? std::string_view(head_) : head_out_;
    // The body bytes that came with the head and go out at once.
    std::optional<RelayEnding> ending;
    std::size_t first = 0;
    if (!parser_.done() && !early.empty()) first = take(early, 0, ending);
    const std::string_view first_piece = std::string_view(early).substr(0, first);
    // Without a download limit they go in the same write as the head, so a
    // small answer reaches the client in one piece.
    if (!download() && !first_piece.empty()) {
      std::string out;
      out.reserve(head.size() + first_piece.size());
      out.append(head).append(first_piece);
      if (auto sent = co_await forward_body_chunk(client_, out, nullptr); !sent) {
        client_failed_ = true;
        co_return std::move(sent).take_error();
      }
      relayed_ += first_piece.size();
      capture(first_piece);
    } else {
      if (auto sent = co_await forward_body_chunk(client_, head, download()); !sent) {
        client_failed_ = true;
        co_return std::move(sent).take_error();
      }
      if (!first_piece.empty()) {
        if (auto r = co_await relay(first_piece); !r) co_return Error{r.error()};
      }
    }
    if (ending) co_return *ending;
    if (parser_.done()) co_return RelayEnding::Complete;
    for (;;) {
      auto n = co_await read();
      if (!n) co_return std::move(n).take_error();
      if (*n == 0) {
        // The server's close ends a body that runs until it, and cuts any
        // other body short: the client has what came. A chunked body cut
        // short is a failure (its end is in its framing).
        if (parser_.end_of_stream(pending_) && chunked_) cut_ = true;
        co_return RelayEnding::Closed;
      }
      std::string_view piece(buffer_.data(), *n);
      std::string joined;
      const std::size_t relayed_before = pending_.size();
      if (!pending_.empty()) {
        joined = std::move(pending_);
        joined.append(piece);
        piece = joined;
      }
      std::optional<RelayEnding> end;
      const std::size_t upto = take(piece, relayed_before, end);
      if (upto > relayed_before) {
        if (auto r = co_await relay(piece.substr(relayed_before, upto - relayed_before)); !r)
          co_return Error{r.error()};
      }
      if (end) co_return *end;
    }
  }

  // The body as the relay framed it: a chunked body's data as the parser
  // took it apart, else the capture. Either buffer goes to the flow as it
  // is, without a copy.
  void store_body(model::Flow& flow) {
    if (chunked_) {
      http::set_body_data_moved(flow, false, std::move(parser_.body()));
    } else {
      http::set_body_data_moved(flow, false, std::move(capture_));
    }
    std::string().swap(capture_);
  }
  std::uint64_t relayed() const { return relayed_; }
  bool truncated() const { return chunked_ ? parser_.body_cut() || cut_ : truncated_; }
  // The server's end of stream came inside the chunked body.
  bool cut() const { return cut_; }
  // The relay failed writing to the client (not reading from the server).
  bool client_failed() const { return client_failed_; }
  sse::SseLive& live() { return live_; }
  const std::string& invalid_text() const { return invalid_text_; }

 private:
  TokenBucket* download() { return fwd_.download ? &*fwd_.download : nullptr; }

  // Feeds `piece` (whose first `relayed` bytes went to the client already)
  // to the parser and returns how far the client may have it: to the end of
  // the message when it ended in the piece, else all of it (bytes the parser
  // waits to see more of are inside the message, or the message is
  // broken). Sets `end` when the message ended or broke; keeps what the
  // parser did not take in pending_.
  std::size_t take(std::string_view piece, std::size_t relayed, std::optional<RelayEnding>& end) {
    auto fed = parser_.feed(piece);
    pending_.clear();
    if (fed.error) {
      end = invalid(fed.error->text);
      return std::max(relayed, fed.used);  // what came before the fault
    }
    if (parser_.done()) {
      end = RelayEnding::Complete;
      return std::max(relayed, fed.used);
    }
    pending_.assign(piece.substr(fed.used));
    return piece.size();
  }

  RelayEnding invalid(std::string text) {
    invalid_text_ = "invalid response: " + std::move(text);
    return RelayEnding::Invalid;
  }

  // Captures a relayed piece of the body and shows the live feed what came.
  // The parser keeps a chunked body's data for the flow and the feed; only
  // a body framed otherwise is captured here.
  void capture(std::string_view piece) {
    if (chunked_) {
      sse::live_refresh(live_, live_body_, parser_.body());
      return;
    }
    capture_chunk(capture_, budget_, truncated_, piece);
    sse::live_refresh(live_, live_body_, capture_);
  }

  net::awaitable<Result<>> relay(std::string_view chunk) {
    if (auto sent = co_await forward_body_chunk(client_, chunk, download()); !sent) {
      client_failed_ = true;
      co_return sent;
    }
    relayed_ += chunk.size();
    capture(chunk);
    co_return Result<>();
  }

  // One read of the body into buffer_; 0 at the end of stream.
  net::awaitable<Result<std::size_t>> read() {
    if (!timer_) timer_.emplace(co_await net::this_coro::executor);
    buffer_.grow(kRelayReadBytes);
    auto outcome = co_await detail::timed_read(*fwd_.upstream.io, buffer_.buffer(), *timer_,
                                               kRelayReadTimeout);
    if (!outcome) co_return Error{"HTTP read timeout"};
    auto [ec, n] = *outcome;
    if (ec && ec != net::error::eof) co_return Error{io_error_text(ec)};
    co_return ec ? std::size_t{0} : n;
  }

  Client& client_;
  Forwarding& fwd_;
  http::MessageParser& parser_;
  sse::SseLive live_;
  sse::LiveBody live_body_;
  std::string head_out_;                // the head as relayed, when it differs from the server's
  std::optional<std::string> refused_;  // why the head cannot be written
  std::string head_;                    // the server's head as the parser read it
  std::string capture_;  // the body captured (not a chunked one: the parser keeps that)
  bool chunked_ = false;
  bool cut_ = false;
  bool client_failed_ = false;
  std::string pending_;  // bytes read that the parser has not taken yet
  std::uint64_t budget_ = 0;
  bool truncated_ = false;
  std::uint64_t relayed_ = 0;
  std::string invalid_text_;
  // Made at the first read: a body that came whole with the head needs none.
  ReadArea buffer_;
  std::optional<net::steady_timer> timer_;
};

template <class Client>
net::awaitable<RequestOutcome> respond_streamed(Client& client, Exchange& ex, Forwarding& fwd) {
  std::string carried;
  std::optional<base::MonoClock::time_point> first_byte;
  for (;;) {
    auto parser = std::make_unique<http::MessageParser>(http::MessageParser::Role::Response,
                                                        is_head_request(ex));
    auto head = co_await read_response_header(*fwd.upstream.io, *parser, std::move(carried));
    if (!head) {
      if (head.error().kind == ReadFailure::Invalid)
        co_return co_await refuse_answer(client, ex, head.error().text, false);
      co_return co_await fail_exchange(ex, upstream_read_category(head.error()), head.error().text);
    }
    if (!first_byte) first_byte = head->first_byte;
    if (is_interim(parser->head().status)) {
      auto interim = http::head_bytes(http::Response{parser->head(), {}});
      if (!interim) co_return co_await refuse_answer(client, ex, interim.error(), false);
      if (auto sent = co_await forward_body_chunk(client, *interim,
                                                  fwd.download ? &*fwd.download : nullptr);
          !sent)
        co_return co_await fail_exchange(ex, kClientWriteCategory, sent.error());
      carried = std::move(head->rest);
      continue;
    }
    if (parser->head().status == 101)
      co_return co_await refuse_answer(client, ex, kUnaskedSwitchError, false);
    const auto status = static_cast<std::uint16_t>(parser->head().status);
    model::HeaderList headers = header_list(parser->head());
    sse::SseLive live =
        sse::is_sse_headers(headers)
            ? sse::SseLive::start(ex.flow.id, request_url(ex.meta), ex.meta.method, status, headers)
            : sse::SseLive::off();
    auto relay = std::make_unique<StreamRelay<Client>>(client, ex, fwd, head->head_size, *parser,
                                                       std::move(live));
    auto ended = co_await relay->run(std::move(head->rest));
    relay->live().finish();
    if (!ended) {
      const std::string_view category =
          relay->client_failed() ? kClientWriteCategory : classify_upstream_read(ended.error());
      co_return co_await fail_exchange(ex, category, ended.error());
    }
    if (ended.value() == RelayEnding::Invalid) {
      // The head is out already: the client connection can only be closed.
      co_return co_await refuse_answer(client, ex, relay->invalid_text(), true);
    }
    model::Timing timing = fwd.upstream.timing;
    timing.ttfb_ms = base::whole_ms(*first_byte - fwd.sent);
    timing.download_ms = base::elapsed_ms(*first_byte);
    ex.flow.timing = timing;
    ex.flow.status = status;
    ex.flow.response_headers = std::move(headers);
    ex.flow.response_body_truncated = relay->truncated();
    ex.flow.duration_ms = base::elapsed_ms(ex.start);
    ex.flow.response_size = relay->relayed();
    const bool cut = relay->cut();
    if (cut) ex.flow.error = std::string(kChunkedCutError);
    relay->store_body(ex.flow);
    relay.reset();
    co_return cut_failed(co_await complete(client, ex, fwd, ended.value() == RelayEnding::Closed),
                         cut);
  }
}

}  // namespace

template <class Client>
net::awaitable<RequestOutcome> respond(Client& client, Exchange& ex, Forwarding& fwd) {
  const auto& rewrite = ex.rules.rewrite;
  const bool buffered =
      (rewrite && rewrite->second.response_configured()) || ex.rules.response_breakpoint;
  if (buffered) co_return co_await respond_buffered(client, ex, fwd);
  co_return co_await respond_streamed(client, ex, fwd);
}

template net::awaitable<RequestOutcome> respond<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                      Exchange&, Forwarding&);
template net::awaitable<RequestOutcome> respond<TlsClient>(TlsClient&, Exchange&, Forwarding&);

}  // namespace brelvo::proxy
