// The buffered readers over real loopback connections: messages split across
// reads, pipelined messages and their leftovers, end of stream, time-outs,
// the 16 MiB limit, read errors, and the same reader over TLS.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "http/message_parser.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/reader/http_reader.h"
#include "proxy/upstream/proxy_io.h"
#include "support/http_message_support.h"
#include "support/wait.h"

namespace brelvo::proxy {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The server side of a pair, counting the reads that were started.
struct CountingStream {
  tcp::socket& socket;
  int reads_started = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    ++reads_started;
    return socket.async_read_some(buffers, std::forward<Token>(token));
  }
};

// A reader started in the background, driven step by step.
struct Pending {
  std::optional<Result<ReadMessage, ReadError>> result;

  void start(net::io_context& io, CountingStream& stream, bool request, std::string carried = {},
             ReadLimits limits = {}) {
    testing::start(io, read_message_timed(stream, request, std::move(carried), limits), result);
    io.restart();
  }
  // Runs until the reader has started `reads` reads or finished.
  void until_reads(net::io_context& io, CountingStream& stream, int reads) {
    brelvo::testing::run_until(io, [&] { return result || stream.reads_started >= reads; });
  }
  void until_done(net::io_context& io) {
    brelvo::testing::run_until(io, [&] { return result.has_value(); });
  }
};

class HttpReader : public ::testing::Test {
 protected:
  net::io_context io;
  brelvo::testing::SocketPair pair{io};
  CountingStream stream{pair.server};
};

TEST_F(HttpReader, BodyInALaterReadCompletesOnlyWhenWhole) {
  Pending pending;
  send(pair.client, "POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhe");
  pending.start(io, stream, true);
  pending.until_reads(io, stream, 2);
  ASSERT_FALSE(pending.result) << "complete before the body was in";

  send(pair.client, "llo");
  pending.until_done(io);
  ASSERT_TRUE(pending.result->ok()) << pending.result->error().text;
  const ReadMessage& message = pending.result->value();
  EXPECT_EQ(message.bytes, "POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(message.first_byte.has_value());
  EXPECT_EQ(message.leftover, "");
}

TEST_F(HttpReader, ChunkedRequestSplitAnywhereEndsAtItsLastChunk) {
  const std::string head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunks = "4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\nTrailer: 1\r\n\r\n";
  Pending pending;
  send(pair.client, head + chunks.substr(0, 10));
  pending.start(io, stream, true);
  pending.until_reads(io, stream, 2);
  ASSERT_FALSE(pending.result);
  send(pair.client, chunks.substr(10) + "GET /next");
  pending.until_done(io);
  ASSERT_TRUE(pending.result->ok()) << pending.result->error().text;
  EXPECT_EQ(pending.result->value().bytes, head + chunks);
  EXPECT_EQ(pending.result->value().leftover, "GET /next");
}

TEST_F(HttpReader, PipelinedRequestsComeOneByOne) {
  const std::string first = "POST /1 HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string third = "GET /3 HTTP/1.1\r\nHost: a\r\n\r\n";
  send(pair.client, first + second + third);

  auto one = run(io, read_message_timed(stream, true));
  ASSERT_TRUE(one.ok()) << one.error().text;
  EXPECT_EQ(one->bytes, first);
  EXPECT_EQ(one->leftover, second + third);
  int reads = stream.reads_started;

  // The leftover holds whole messages: no further read is needed.
  auto two = run(io, read_message_timed(stream, true, std::move(one->leftover)));
  ASSERT_TRUE(two.ok()) << two.error().text;
  EXPECT_EQ(two->bytes, second);
  EXPECT_EQ(two->leftover, third);
  auto three = run(io, read_message_timed(stream, true, std::move(two->leftover)));
  ASSERT_TRUE(three.ok()) << three.error().text;
  EXPECT_EQ(three->bytes, third);
  EXPECT_EQ(three->leftover, "");
  EXPECT_EQ(stream.reads_started, reads);
  EXPECT_TRUE(three->first_byte.has_value());
}

TEST_F(HttpReader, LeftoverStartsTheNextRequestWhichThenReads) {
  send(pair.client, "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HT");
  auto one = run(io, read_message_timed(stream, true));
  ASSERT_TRUE(one.ok()) << one.error().text;
  EXPECT_EQ(one->leftover, "GET /2 HT");
  send(pair.client, "TP/1.1\r\nHost: a\r\n\r\n");
  auto two = run(io, read_message_timed(stream, true, std::move(one->leftover)));
  ASSERT_TRUE(two.ok()) << two.error().text;
  EXPECT_EQ(two->bytes, "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST_F(HttpReader, RequestWithoutBodyIsCompleteAtItsHead) {
  Pending pending;
  send(pair.client, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  pending.start(io, stream, true);
  pending.until_done(io);
  ASSERT_TRUE(pending.result->ok());
  EXPECT_EQ(pending.result->value().bytes, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(stream.reads_started, 1);
}

TEST_F(HttpReader, EndOfStreamReturnsWhatCame) {
  send(pair.client, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  pair.client.shutdown(tcp::socket::shutdown_send);
  auto cut = run(io, read_message_timed(stream, true));
  ASSERT_TRUE(cut.ok()) << cut.error().text;
  EXPECT_EQ(cut->bytes, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(cut->end_of_stream);

  brelvo::testing::SocketPair other(io);
  other.client.shutdown(tcp::socket::shutdown_send);
  auto nothing = run(io, read_message_timed(other.server, true));
  ASSERT_TRUE(nothing.ok()) << nothing.error().text;
  EXPECT_EQ(nothing->bytes, "");
  EXPECT_FALSE(nothing->first_byte.has_value());
  EXPECT_TRUE(nothing->end_of_stream);

  // A complete message says nothing about the stream's end.
  brelvo::testing::SocketPair third(io);
  send(third.client, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  third.client.shutdown(tcp::socket::shutdown_send);
  auto whole = run(io, read_message_timed(third.server, true));
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_FALSE(whole->end_of_stream);
}

TEST_F(HttpReader, IdleReadTimesOut) {
  ReadLimits limits;
  limits.read_timeout = 50ms;
  send(pair.client, "GET / HTTP/1.1\r\n");  // the head never ends
  auto got = run(io, read_message_timed(stream, true, {}, limits));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "HTTP read timeout");
  EXPECT_EQ(got.error().kind, ReadFailure::Timeout);

  // A chunked body that stops short waits for more and then times out too.
  brelvo::testing::SocketPair other(io);
  send(other.client, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
  auto chunked = run(io, read_message_timed(other.server, true, {}, limits));
  ASSERT_FALSE(chunked.ok());
  EXPECT_EQ(chunked.error().text, "HTTP read timeout");
}

TEST_F(HttpReader, CallersCancellationEndsTheReadBeforeItsTimer) {
  // A task that is cancelled (a relay whose other half ended, say) ends its
  // read at once with the read's own error, not at the timer's end.
  send(pair.client, "GET / HTTP/1.1\r\n");  // the head never ends
  net::cancellation_signal cancel;
  std::optional<Result<ReadMessage, ReadError>> result;
  net::co_spawn(
      io, brelvo::testing::store_into(read_message_timed(stream, true), result),
      net::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr e) { ASSERT_FALSE(e); }));
  brelvo::testing::run_until(io, [&] { return stream.reads_started >= 2; });
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel.emit(net::cancellation_type::terminal);
  brelvo::testing::run_until(io, [&] { return result.has_value(); });
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s) << "waited for the timer";
  ASSERT_FALSE(result->ok());
  EXPECT_NE(result->error().kind, ReadFailure::Timeout) << result->error().text;

  // Each read has the whole limit, and the timer of a read that completed
  // does not touch the next one: a head trickled a byte at a time, each
  // well inside the limit, the whole of it longer than the limit.
  brelvo::testing::SocketPair slow(io);
  ReadLimits limits;
  limits.read_timeout = 1s;
  std::thread writer([&] {
    for (const char c : std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n")) {
      send(slow.client, std::string(1, c));
      std::this_thread::sleep_for(40ms);
    }
  });
  auto whole = run(io, read_message_timed(slow.server, true, {}, limits));
  writer.join();
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_EQ(whole->bytes, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST_F(HttpReader, HeadDeadlineAndQuietIdle) {
  // Each read may wait long, but the head as a whole may not.
  ReadLimits limits;
  limits.read_timeout = 30s;
  limits.head_timeout = 100ms;
  send(pair.client, "GET / HTTP/1.1\r\nX: 1");
  auto got = run(io, read_message_timed(stream, true, {}, limits));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "HTTP read timeout");

  // Nothing at all before the idle limit is a quiet end when asked for...
  brelvo::testing::SocketPair idle(io);
  ReadLimits quiet;
  quiet.read_timeout = 50ms;
  quiet.quiet_idle = true;
  auto ended = run(io, read_message_timed(idle.server, true, {}, quiet));
  ASSERT_TRUE(ended.ok()) << ended.error().text;
  EXPECT_TRUE(ended->idle);
  EXPECT_EQ(ended->bytes, "");
  // ...but not once a byte of the next request came.
  send(idle.client, "G");
  auto started = run(io, read_message_timed(idle.server, true, {}, quiet));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text, "HTTP read timeout");
}

TEST_F(HttpReader, RefusedAndCutOffMessagesKeepTheirBytes) {
  send(pair.client, "GET / HTTP/1.1\r\nBad Name: 1\r\n\r\nmore");
  auto bad = run(io, read_message_timed(stream, true));
  ASSERT_TRUE(bad.ok()) << bad.error().text;
  ASSERT_TRUE(bad->invalid.has_value());
  EXPECT_EQ(bad->invalid->text, "bad field");
  EXPECT_EQ(bad->bytes, "GET / HTTP/1.1\r\nBad Name: 1\r\n\r\nmore");

  brelvo::testing::SocketPair cut(io);
  send(cut.client, "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
  cut.client.shutdown(tcp::socket::shutdown_send);
  auto short_body = run(io, read_message_timed(cut.server, true));
  ASSERT_TRUE(short_body.ok()) << short_body.error().text;
  ASSERT_TRUE(short_body->invalid.has_value());
  EXPECT_EQ(short_body->invalid->text, "partial message");
  EXPECT_EQ(short_body->bytes, "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");

  // An answer cut short of its length is what the server sent.
  brelvo::testing::SocketPair answer(io);
  send(answer.client, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
  answer.client.shutdown(tcp::socket::shutdown_send);
  auto short_answer = run(io, read_message_timed(answer.server, false));
  ASSERT_TRUE(short_answer.ok()) << short_answer.error().text;
  EXPECT_FALSE(short_answer->invalid.has_value());
  EXPECT_TRUE(short_answer->end_of_stream);
  EXPECT_EQ(short_answer->bytes, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
}

TEST_F(HttpReader, ReadErrorTextPassesUnchanged) {
  force_reset(pair.client);
  pair.client.close();
  auto got = run(io, read_message_timed(stream, true));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "Connection reset by peer (os error 104)");
  EXPECT_EQ(got.error().kind, ReadFailure::Reset);
}

TEST_F(HttpReader, UpstreamStreamBehindProxyIo) {
  std::unique_ptr<ProxyIo> upstream = make_tcp_io(std::move(pair.server));
  auto start = base::MonoClock::now();
  send(pair.client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  auto got = run(io, read_response_timed(*upstream, start));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  EXPECT_TRUE(got->ttfb_ms.has_value());

  send(pair.client, "HTTP/1.1 204 No Content\r\nX: 1\r\n\r\n");
  http::MessageParser parser1(http::MessageParser::Role::Response);
  auto head = run(io, read_response_header(*upstream, parser1));
  ASSERT_TRUE(head.ok()) << head.error().text;
  EXPECT_EQ(head->head_size, std::string_view("HTTP/1.1 204 No Content\r\nX: 1\r\n\r\n").size());
  EXPECT_EQ(parser1.head().status, 204u);
  EXPECT_EQ(head->rest, "");
}

// A message of `total` bytes: a head with a Content-Length and a body of 'x'.
std::string message_of_size(std::size_t total) {
  std::string head;
  for (std::size_t body = total;; --body) {
    head = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
    if (head.size() + body == total) return head + std::string(body, 'x');
  }
}

TEST_F(HttpReader, SixteenMebibytesAtMost) {
  const std::string exact = message_of_size(kMaxMessageBytes);
  ASSERT_EQ(exact.size(), 16777216u);
  std::thread writer([&] { send(pair.client, exact); });
  auto got = run(io, read_message_timed(stream, true));
  brelvo::testing::join_within(writer, "the writer");
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes.size(), kMaxMessageBytes);
  EXPECT_TRUE(got->bytes == exact);

  brelvo::testing::SocketPair other(io);
  const std::string over = message_of_size(kMaxMessageBytes + 1);
  std::thread writer2([&] { send(other.client, over); });
  auto too_big = run(io, read_message_timed(other.server, true));
  brelvo::testing::join_within(writer2, "the writer");
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text, "HTTP message exceeds 16 MiB");
  EXPECT_EQ(too_big.error().kind, ReadFailure::TooLarge);
}

TEST_F(HttpReader, ResponseWithoutLengthEndsAtEndOfStream) {
  auto start = base::MonoClock::now();
  send(pair.client, "HTTP/1.1 200 OK\r\n\r\npart one ");
  send(pair.client, "part two");
  pair.client.shutdown(tcp::socket::shutdown_send);
  auto got = run(io, read_response_timed(stream, start));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "HTTP/1.1 200 OK\r\n\r\npart one part two");
  EXPECT_TRUE(got->ttfb_ms.has_value());
  EXPECT_TRUE(got->download_ms.has_value());
}

TEST_F(HttpReader, ResponseBytesBeyondItsLengthAreDropped) {
  send(pair.client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokJUNK");
  auto got = run(io, read_response_timed(stream, base::MonoClock::now()));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(HttpReader, SilentServerGivesNoTimes) {
  pair.client.shutdown(tcp::socket::shutdown_send);
  auto got = run(io, read_response_timed(stream, base::MonoClock::now()));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "");
  EXPECT_FALSE(got->ttfb_ms.has_value());
  EXPECT_FALSE(got->download_ms.has_value());
}

TEST_F(HttpReader, ResponseHeadAndTheBodyBytesWithIt) {
  send(pair.client, "HTTP/1.1 200 OK\r\nContent-");
  send(pair.client, "Length: 10\r\n\r\nfirst");
  http::MessageParser parser2(http::MessageParser::Role::Response);
  auto got = run(io, read_response_header(stream, parser2));
  ASSERT_TRUE(got.ok()) << got.error().text;
  // The head may have come in one read or two; either way it is cut right.
  EXPECT_EQ(got->head_size,
            std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n").size());
  EXPECT_EQ(got->rest, "first");
}

// A small answer that arrives whole is read whole at once, head and body,
// so that it goes on to the client in one write rather than two.
TEST_F(HttpReader, SmallAnswerComesInOneRead) {
  const std::string body(3000, 'b');
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body;
  send(pair.client, answer);
  http::MessageParser parser(http::MessageParser::Role::Response);
  auto head = run(io, read_response_header(stream, parser));
  ASSERT_TRUE(head.ok()) << head.error().text;
  EXPECT_EQ(head->rest.size(), body.size());
  EXPECT_EQ(stream.reads_started, 1);

  send(pair.client, answer);
  auto whole = run(io, read_message_timed(stream, false));
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_EQ(whole->bytes.size(), answer.size());
  EXPECT_EQ(stream.reads_started, 2);
}

TEST_F(HttpReader, ResponseHeadFailures) {
  send(pair.client, "HTTP/1.1 200 OK\r\n");
  pair.client.shutdown(tcp::socket::shutdown_send);
  http::MessageParser parser3(http::MessageParser::Role::Response);
  auto ended = run(io, read_response_header(stream, parser3));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().text, "HTTP response ended before headers arrived");
  EXPECT_EQ(ended.error().kind, ReadFailure::Cut);

  brelvo::testing::SocketPair other(io);
  ReadLimits limits;
  limits.max_message = 100;
  send(other.client, "HTTP/1.1 200 OK\r\nX: " + std::string(200, 'a') + "\r\n\r\n");
  http::MessageParser parser4(http::MessageParser::Role::Response);
  auto big = run(io, read_response_header(other.server, parser4, {}, limits));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text, "HTTP response headers exceed 16 MiB");
  EXPECT_EQ(big.error().kind, ReadFailure::TooLarge);

  brelvo::testing::SocketPair silent(io);
  limits.read_timeout = 50ms;
  http::MessageParser parser5(http::MessageParser::Role::Response);
  auto timed_out = run(io, read_response_header(silent.server, parser5, {}, limits));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().text, "HTTP read timeout");
}

TEST(HttpReaderOverTls, ReadsAndReportsAMissingCloseNotify) {
  net::io_context io;
  TlsPair tls(io);
  net::write(*tls.client, net::buffer(std::string_view("GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /b")));
  auto got = run(io, read_message_timed(*tls.server, true));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(got->leftover, "GET /b");

  // The client ends its TCP stream without the TLS closing alert.
  tls.client->lowest_layer().shutdown(tcp::socket::shutdown_send);
  auto cut = run(io, read_message_timed(*tls.server, true, std::move(got->leftover)));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text, "peer closed connection without sending TLS close_notify");
  EXPECT_EQ(cut.error().kind, ReadFailure::TlsTruncated);
}

TEST(HttpReaderOverTls, CloseNotifyIsAnEndOfStream) {
  net::io_context io;
  TlsPair tls(io);
  net::write(*tls.client, net::buffer(std::string_view("HTTP/1.1 200 OK\r\n\r\nall")));
  // The client's shutdown sends the alert and then waits for the server's,
  // which never comes: the client's socket is closed once the reader is done.
  tls.client->async_shutdown([](boost::system::error_code) {});
  auto read_then_close = [&]() -> net::awaitable<Result<TimedResponse, ReadError>> {
    auto got = co_await read_response_timed(*tls.server, base::MonoClock::now());
    tls.client->lowest_layer().close();
    co_return got;
  };
  auto got = run(io, read_then_close());
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "HTTP/1.1 200 OK\r\n\r\nall");
}

}  // namespace
}  // namespace brelvo::proxy
