// Where message bodies end: streamed response framing, the seven-byte
// chunked end detector, and the completion test of the buffered readers,
// fed whole and split at every position.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "proxy/http_framing.h"

namespace brelvo::proxy {
namespace {

TEST(ResponseFraming, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    model::HeaderList headers;
    std::optional<std::uint16_t> status;
    const char* method;
    ResponseFraming want;
  };
  const Case cases[] = {
      {"HEAD even with a length",
       {{"Content-Length", "10"}},
       200,
       "head",
       ResponseFraming::no_body()},
      {"204", {{"Content-Length", "10"}}, 204, "GET", ResponseFraming::no_body()},
      {"304", {}, 304, "GET", ResponseFraming::no_body()},
      {"1xx is not special", {}, 101, "GET", ResponseFraming::until_close()},
      {"chunked wins over length",
       {{"Content-Length", "3"}, {"Transfer-Encoding", "gzip, chunked"}},
       200,
       "GET",
       ResponseFraming::chunked()},
      {"length", {{"content-length", " +12 "}}, 200, "GET", ResponseFraming::length(12)},
      {"negative length", {{"Content-Length", "-1"}}, 200, "GET", ResponseFraming::until_close()},
      {"bad first length, later one ignored",
       {{"Content-Length", "x"}, {"Content-Length", "5"}},
       200,
       "GET",
       ResponseFraming::until_close()},
      {"nothing", {}, std::nullopt, "GET", ResponseFraming::until_close()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_framing(c.headers, c.status, c.method), c.want);
  }
}

TEST(ChunkedEndWindow, LastSevenBytes) {
  struct Case {
    const char* name;
    std::string body;
    bool ended;
  };
  const Case cases[] = {
      {"only the last chunk", "0\r\n\r\n", true},
      {"data then last chunk", "3\r\nabc\r\n0\r\n\r\n", true},
      {"not yet", "3\r\nabc\r\n0\r\n\r", false},
      {"trailer hides the end", "0\r\nT: 1\r\n\r\n", false},
      {"extension hides the end", "0;x=1\r\n\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedEndWindow whole;
    whole.push(c.body);
    EXPECT_EQ(whole.ended(), c.ended);
    ChunkedEndWindow bytewise;
    for (char b : c.body) bytewise.push(b);
    EXPECT_EQ(bytewise.ended(), c.ended);
  }
  // Only the end of what was pushed counts.
  ChunkedEndWindow window;
  window.push(std::string("3\r\n\r\n0\r\n\r\n") + "x");
  EXPECT_FALSE(window.ended());
}

struct CompletionCase {
  const char* name;
  bool request;
  std::string bytes;
  std::optional<std::size_t> end;  // none: complete only at end of stream
};

// Feeds `bytes` in two pieces split at every position, and byte by byte; the
// answer must not depend on how the bytes arrived.
void check_completion(const CompletionCase& c) {
  SCOPED_TRACE(c.name);
  for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
    SCOPED_TRACE(split);
    MessageCompletion completion(c.request);
    std::string buffer = c.bytes.substr(0, split);
    auto end = completion.update(buffer);
    if (!end) {
      buffer = c.bytes;
      end = completion.update(buffer);
    }
    ASSERT_EQ(end, c.end);
  }
  MessageCompletion completion(c.request);
  std::string buffer;
  std::optional<std::size_t> end;
  for (char b : c.bytes) {
    buffer += b;
    end = completion.update(buffer);
    if (end) break;
  }
  EXPECT_EQ(end, c.end);
}

TEST(MessageCompletion, Requests) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  const CompletionCase cases[] = {
      {"no body: complete at the head, later bytes are the next message", true,
       "GET / HTTP/1.1\r\nHost: a\r\n\r\nextra", 27},
      {"head not complete", true, "GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"content length", true, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + next, 43},
      {"content length short", true, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel",
       std::nullopt},
      {"bad content length: complete at the head", true,
       "POST / HTTP/1.1\r\nContent-Length: five\r\n\r\nhello", 41},
      {"length wins over chunked", true,
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 69},
      {"only the last chunk", true, chunked + "0\r\n\r\n" + next, chunked.size() + 5},
      {"one chunk and the last", true, chunked + "5\r\nhello\r\n0\r\n\r\n", chunked.size() + 15},
      {"extension on the last chunk", true, chunked + "5\r\nhello\r\n0;done=1\r\n\r\n" + next,
       chunked.size() + 22},
      {"trailer fields", true, chunked + "0\r\nT: 1\r\nU: 2\r\n\r\n" + next, chunked.size() + 17},
      {"chunk data holding the last chunk's bytes", true,
       chunked + "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", chunked.size() + 17},
      {"chunked not finished", true, chunked + "5\r\nhello\r\n", std::nullopt},
      {"trailer section not finished", true, chunked + "0\r\nT: 1\r\n", std::nullopt},
      {"broken framing falls back to the last chunk's bytes", true,
       chunked + "zz\r\nab\r\n0\r\n\r\n" + next, chunked.size() + 13},
      {"broken framing without them", true, chunked + "zz\r\nab\r\n", std::nullopt},
  };
  for (const auto& c : cases) check_completion(c);
}

TEST(MessageCompletion, Responses) {
  const CompletionCase cases[] = {
      {"no length: only at end of stream", false, "HTTP/1.1 200 OK\r\n\r\nbody", std::nullopt},
      {"204 at the head", false, "HTTP/1.1 204 No Content\r\n\r\n", 27},
      {"304 at the head", false, "HTTP/1.1 304 Not Modified\r\n\r\nx", 29},
      {"content length, extra bytes not part of it", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", 40},
      {"chunked", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 59},
  };
  for (const auto& c : cases) check_completion(c);
}

TEST(MessageCompletion, HeadLengthIsKept) {
  MessageCompletion completion(true);
  std::string buffer = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab";
  EXPECT_EQ(completion.update(buffer), std::nullopt);
  EXPECT_EQ(completion.head_length(), 38u);
}

}  // namespace
}  // namespace brelvo::proxy
