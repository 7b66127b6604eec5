// Paused messages turned back into raw HTTP/1.1: requests with their new
// upstream target, responses for the client, and the round trip from raw
// bytes to a paused message and back.
#include "proxy/forward/breakpoint_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "http/flow_fields.h"
#include "http/message_parser.h"
#include "http/messages.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "http/request_meta.h"

namespace brelvo::proxy {
namespace {

using rules::breakpoint::BreakpointMessage;
using rules::breakpoint::Stage;

BreakpointMessage request_message(std::string method, std::string url, model::HeaderList headers,
                                  std::string body) {
  BreakpointMessage m;
  m.method = std::move(method);
  m.url = std::move(url);
  m.headers = std::move(headers);
  m.body = std::move(body);
  m.stage = Stage::Request;
  return m;
}

TEST(BuildBreakpointRequest, TargetsAndLines) {
  struct Case {
    const char* name;
    BreakpointMessage message;
    struct {
      std::string bytes;  // as sent
      std::string host;
      std::uint16_t port;
      bool tls;
      std::string target;
    } want;
  };
  const Case cases[] = {
      {"https with port, path and query; method upper-cased",
       request_message("post", "https://api.test:8443/a?b=1", {{"X-Custom", "1"}}, "hello"),
       {"POST /a?b=1 HTTP/1.1\r\nHost: api.test:8443\r\nX-Custom: 1\r\nContent-Length: 5\r\n"
        "Connection: close\r\n\r\nhello",
        "api.test", 8443, true, "/a?b=1"}},
      {"http without port: no port on the Host line, no length for an empty body",
       request_message("GET", "http://plain.test/", {}, ""),
       {"GET / HTTP/1.1\r\nHost: plain.test\r\nConnection: close\r\n\r\n", "plain.test", 80, false,
        "/"}},
      {"https with explicit 443",
       request_message("GET", "https://s.test:443/x#frag", {}, ""),
       {"GET /x HTTP/1.1\r\nHost: s.test\r\nConnection: close\r\n\r\n", "s.test", 443, true, "/x"}},
      {"empty query still counts",
       request_message("GET", "http://q.test/p?", {}, ""),
       {"GET /p? HTTP/1.1\r\nHost: q.test\r\nConnection: close\r\n\r\n", "q.test", 80, false,
        "/p?"}},
      {"user's Host, length and framing headers are replaced",
       request_message("PUT", "http://h.test:8080/u",
                       {{"Host", "evil"},
                        {"Content-Length", "99"},
                        {"Transfer-Encoding", "chunked"},
                        {"Connection", "keep-alive"},
                        {"Accept", "*/*"}},
                       "{}"),
       {"PUT /u HTTP/1.1\r\nHost: h.test:8080\r\nAccept: */*\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}",
        "h.test", 8080, false, "/u"}},
      {"IPv6 host keeps its brackets",
       request_message("GET", "http://[::1]:9000/", {}, ""),
       {"GET / HTTP/1.1\r\nHost: [::1]:9000\r\nConnection: close\r\n\r\n", "[::1]", 9000, false,
        "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_breakpoint_request(c.message);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(http::to_bytes(got->request).value(), c.want.bytes);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->tls, c.want.tls);
    EXPECT_EQ(got->target, c.want.target);
  }
}

TEST(BuildBreakpointRequest, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://files.test/a", "unsupported URL scheme \"ftp\""},
      {"file:///etc/hosts", "unsupported URL scheme \"file\""},
      {"not a url", "invalid URL: relative URL without a base"},
      {"", "invalid URL: relative URL without a base"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto got = build_breakpoint_request(request_message("GET", url, {}, ""));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), error);
  }
}

TEST(BuildBreakpointRequest, BinaryBodyOfAnUneditedMessageSurvives) {
  BreakpointMessage m = request_message("POST", "http://b.test/up", {}, "");
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  m.set_body_bytes(bytes);
  auto got = build_breakpoint_request(m);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->request.body, bytes);
  EXPECT_NE(http::to_bytes(got->request).value().find("Content-Length: 10\r\n"), std::string::npos);
}

BreakpointMessage response_message(std::string method, std::optional<std::uint16_t> status,
                                   std::string reason, model::HeaderList headers,
                                   std::string body) {
  BreakpointMessage m;
  m.method = std::move(method);
  m.url = "https://r.test/";
  m.status = status;
  m.reason = std::move(reason);
  m.headers = std::move(headers);
  m.body = std::move(body);
  m.stage = Stage::Response;
  m.edited = true;
  return m;
}

TEST(BuildBreakpointResponse, Table) {
  struct Case {
    const char* name;
    BreakpointMessage message;
    std::string want;
  };
  const Case cases[] = {
      {"table reason wins over the paused one",
       response_message("GET", 404, "Nope", {{"Content-Type", "text/plain"}}, "gone"),
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Connection: close\r\n\r\ngone"},
      {"own reason outside the table", response_message("GET", 299, "Custom Thing", {}, ""),
       "HTTP/1.1 299 Custom Thing\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no status is 200 OK", response_message("GET", std::nullopt, "", {}, "x"),
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx"},
      {"HEAD: no body", response_message("head", 200, "OK", {}, "ignored"),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"204: no body", response_message("GET", 204, "", {}, "ignored"),
       "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"304: no body", response_message("GET", 304, "", {{"ETag", "\"e\""}}, "ignored"),
       "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n"},
      {"framing headers replaced",
       response_message(
           "GET", 200, "OK",
           {{"Transfer-Encoding", "chunked"}, {"content-length", "1"}, {"Set-Cookie", "a=1"}},
           "abc"),
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::to_bytes(build_breakpoint_response(c.message)).value(), c.want);
  }
}

// A request as the proxy reads it: the parser's head, through
// request_meta().
http::RequestMeta read_request(std::string_view raw) {
  http::MessageParser parser(http::MessageParser::Role::Request);
  parser.keep_body(true);
  const auto fed = parser.feed(raw);
  EXPECT_FALSE(fed.error);
  EXPECT_TRUE(parser.done());
  http::Head head = parser.head();
  std::string body =
      http::request_body_data(raw.substr(0, fed.used), head, std::move(parser.body()));
  auto meta = http::request_meta(std::move(head), std::move(body));
  EXPECT_TRUE(meta.ok());
  return meta.ok() ? std::move(meta).value() : http::RequestMeta{};
}

// A request paused without edits is rebuilt from the message built from it;
// rebuilding again from the result gives the same bytes.
TEST(BreakpointRoundTrip, RequestUnchangedByTheUserIsStable) {
  const std::string raw =
      "post /submit?id=7 HTTP/1.1\r\nHost: shop.test:8080\r\nUser-Agent: t\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  const http::RequestMeta meta = read_request(raw);
  BreakpointMessage m = request_message(meta.method, http::request_url(meta), meta.headers, "");
  m.set_body_bytes(meta.request.body);
  auto once = build_breakpoint_request(m);
  ASSERT_TRUE(once.ok()) << once.error();
  const std::string once_bytes = http::to_bytes(once->request).value();
  EXPECT_EQ(once_bytes,
            "POST /submit?id=7 HTTP/1.1\r\nHost: shop.test:8080\r\nUser-Agent: t\r\n"
            "Content-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(once->host, "shop.test");
  EXPECT_EQ(once->port, 8080);

  const http::RequestMeta again_meta = read_request(once_bytes);
  BreakpointMessage again =
      request_message(again_meta.method, http::request_url(again_meta), again_meta.headers, "");
  again.set_body_bytes(again_meta.request.body);
  auto twice = build_breakpoint_request(again);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(http::to_bytes(twice->request).value(), once_bytes);
}

// The answer as the parser reads it.
http::Response parsed_response(std::string_view raw) {
  http::MessageParser parser(http::MessageParser::Role::Response);
  EXPECT_FALSE(parser.feed(raw).error) << raw;
  EXPECT_TRUE(parser.done()) << raw;
  return http::Response{parser.head(), std::string(raw.substr(parser.head().length))};
}

TEST(BreakpointRoundTrip, ResponseKeepsStatusHeadersAndBody) {
  const http::Response answer = parsed_response(
      "HTTP/1.1 201 Created\r\nLocation: /n/1\r\nContent-Length: 2\r\nConnection: "
      "keep-alive\r\n\r\nok");
  BreakpointMessage m = response_message("POST", static_cast<std::uint16_t>(answer.head.status),
                                         answer.head.reason, http::header_list(answer.head), "");
  m.set_body_bytes(answer.body);
  const std::string rebuilt = http::to_bytes(build_breakpoint_response(m)).value();
  EXPECT_EQ(
      rebuilt,
      "HTTP/1.1 201 Created\r\nLocation: /n/1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const http::Response again = parsed_response(rebuilt);
  EXPECT_EQ(again.head.status, 201u);
  EXPECT_EQ(again.body, "ok");
}

}  // namespace
}  // namespace brelvo::proxy
