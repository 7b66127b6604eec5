// Parsing of raw HTTP/1.x messages: header lists, status lines, request
// lines in every target form, bodies and de-chunking, and the texts built
// from a parsed request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"
#include "http/message_parser.h"
#include "http/request_forms.h"
#include "http/request_meta.h"

namespace brelvo::http {
namespace {

using model::HeaderList;

TEST(ParseHeaders, OddLines) {
  struct Case {
    const char* name;
    std::string raw;
    HeaderList want;
  };
  const Case cases[] = {
      {"value keeps its colons",
       "GET / HTTP/1.1\r\nX-Url: http://a:1/b\r\n\r\n",
       {{"X-Url", "http://a:1/b"}}},
      {"line without colon skipped",
       "GET / HTTP/1.1\r\nnot a header\r\nA: 1\r\n\r\n",
       {{"A", "1"}}},
      {"blanks around name and value trimmed",
       "GET / HTTP/1.1\r\n  Name \t:   v a l  \r\n\r\n",
       {{"Name", "v a l"}}},
      {"line of spaces does not end the list",
       "GET / HTTP/1.1\r\nA: 1\r\n   \r\nB: 2\r\n\r\n",
       {{"A", "1"}, {"B", "2"}}},
      {"empty line ends the list", "GET / HTTP/1.1\r\nA: 1\r\n\r\nB: 2\r\n", {{"A", "1"}}},
      {"bare LF lines", "GET / HTTP/1.1\nA: 1\nB: 2\n\nbody: x", {{"A", "1"}, {"B", "2"}}},
      {"empty name and value kept", "GET / HTTP/1.1\r\n:\r\n\r\n", {{"", ""}}},
      {"duplicates kept in order, case kept",
       "X\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n",
       {{"Set-Cookie", "a"}, {"set-cookie", "b"}}},
      {"folded continuation is a line of its own",
       "X\r\nA: 1\r\n  folded: more\r\n\r\n",
       {{"A", "1"}, {"folded", "more"}}},
      {"last line without LF keeps its CR trimmed as blank", "X\r\nA: 1\r", {{"A", "1"}}},
      {"invalid UTF-8 becomes U+FFFD", "X\r\nA: \xff\r\n\r\n", {{"A", "\xEF\xBF\xBD"}}},
      {"head without start line only", "", {}},
      {"the start line is never a header", "A: first line is skipped", {}},
      {"split at the first colon, up to the empty line",
       "GET / HTTP/1.1\r\nA: b:c\r\n: empty\r\n\r\nX\r\nB:\t2 \r\n",
       {{"A", "b:c"}, {"", "empty"}}},
      {"headers of a head passed alone", "HTTP/1.1 200 OK\r\nA: 1", {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_headers(c.raw), c.want);
  }
}

TEST(ParseHeaders, BodyIsNotRead) {
  std::string raw = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n\r\n";
  EXPECT_EQ(parse_headers(raw), (HeaderList{{"A", "1"}}));
}

struct RequestCase {
  const char* name;
  std::string raw;
  RequestMeta want;  // headers not compared
  std::string error;
};

// The request as the parser reads it, through request_meta(); a head the
// parser does not make is an empty one.
Result<RequestMeta> from_head(std::string_view raw) {
  MessageParser parser(MessageParser::Role::Request);
  parser.keep_body(true);
  const auto fed = parser.feed(raw);
  if (fed.error || !parser.head_done()) return request_meta(Head{}, "");
  std::string body = request_body_data(raw.substr(0, fed.used), parser.head(), parser.body());
  return request_meta(parser.head(), std::move(body));
}

void check_requests(const std::vector<RequestCase>& cases) {
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = from_head(c.raw);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->method, c.want.method);
    EXPECT_EQ(got->scheme, c.want.scheme);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->path, c.want.path);
  }
}

TEST(ParseRequest, ConnectTargets) {
  check_requests({
      {"no colon",
       "CONNECT example.com HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "example.com", 443, "example.com", {}},
       ""},
      {"port 8443",
       "CONNECT example.com:8443 HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "example.com", 8443, "example.com:8443", {}},
       ""},
      {"colon and letters",
       "CONNECT example.com:https HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "example.com", 443, "example.com:https", {}},
       ""},
      {"port too large",
       "CONNECT a:70000 HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "a", 443, "a:70000", {}},
       ""},
      {"bracketed IPv6 with port",
       "CONNECT [::1]:8443 HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "[::1]", 8443, "[::1]:8443", {}},
       ""},
      {"bracketed IPv6 without port",
       "CONNECT [2001:db8::1] HTTP/1.1\r\n\r\n",
       {"CONNECT", "https", "[2001:db8::1]", 443, "[2001:db8::1]", {}},
       ""},
      {"Host header ignored",
       "CONNECT a:1 HTTP/1.1\r\nHost: b:2\r\n\r\n",
       {"CONNECT", "https", "a", 1, "a:1", {}},
       ""},
  });
}

TEST(ParseRequest, AbsoluteForm) {
  check_requests({
      {"user info, port, path, query, fragment",
       "GET http://user:pw@example.com:8080/a/b?x=1&y#frag HTTP/1.1\r\nHost: other\r\n\r\n",
       {"GET", "http", "example.com", 8080, "/a/b?x=1&y", {}},
       ""},
      {"https without port and path",
       "GET https://example.com HTTP/1.1\r\n\r\n",
       {"GET", "https", "example.com", 443, "/", {}},
       ""},
      {"https keeps its scheme for the upstream TLS",
       "POST https://a.test:8443/p HTTP/1.1\r\n\r\n",
       {"POST", "https", "a.test", 8443, "/p", {}},
       ""},
      {"wss",
       "GET wss://a.test/chat HTTP/1.1\r\n\r\n",
       {"GET", "wss", "a.test", 443, "/chat", {}},
       ""},
      {"empty query keeps its question mark",
       "GET http://a.test/p? HTTP/1.1\r\n\r\n",
       {"GET", "http", "a.test", 80, "/p?", {}},
       ""},
      {"IPv6 literal keeps brackets",
       "GET http://[::1]:81/ HTTP/1.1\r\n\r\n",
       {"GET", "http", "[::1]", 81, "/", {}},
       ""},
      {"lower-case connect is no CONNECT",
       "connect example.com:443 HTTP/1.1\r\n\r\n",
       {"connect", "example.com", "", 80, "443", {}},
       ""},
  });
}

TEST(ParseRequest, OriginForm) {
  check_requests({
      {"name and port",
       "GET /p?q=1 HTTP/1.1\r\nHost: example.com:81\r\n\r\n",
       {"GET", "http", "example.com", 81, "/p?q=1", {}},
       ""},
      {"no port",
       "GET / HTTP/1.1\r\nhost: example.com\r\n\r\n",
       {"GET", "http", "example.com", 80, "/", {}},
       ""},
      {"trailing colon",
       "GET / HTTP/1.1\r\nHost: example.com:\r\n\r\n",
       {"GET", "http", "example.com", 80, "/", {}},
       ""},
      {"first Host wins",
       "GET / HTTP/1.1\r\nHost: a\r\nHost: b:2\r\n\r\n",
       {"GET", "http", "a", 80, "/", {}},
       ""},
      {"bracketed IPv6 without port",
       "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n",
       {"GET", "http", "[::1]", 80, "/", {}},
       ""},
      {"bracketed IPv6 with port",
       "GET / HTTP/1.1\r\nHost: [fe80::1]:8080\r\n\r\n",
       {"GET", "http", "[fe80::1]", 8080, "/", {}},
       ""},
      {"asterisk",
       "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       {"OPTIONS", "http", "a", 80, "*", {}},
       ""},
      {"method as sent",
       "get / HTTP/1.0\r\nHost: a\r\n\r\n",
       {"get", "http", "a", 80, "/", {}},
       ""},
      {"missing host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", {}, "missing host"},
      {"no head", "", {}, "invalid request"},
  });
}

TEST(ParseRequest, KeepsTheHeadAndBody) {
  auto got = from_head(
      "POST / HTTP/1.1\r\nHost: a\r\nUser-Agent:  curl/8 \r\nContent-Length: 7\r\n\r\nX: body");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->headers,
            (HeaderList{{"Host", "a"}, {"User-Agent", "curl/8"}, {"Content-Length", "7"}}));
  EXPECT_EQ(got->request.head.fields.size(), 3u);
  EXPECT_EQ(got->request.head.target, "/");
  EXPECT_EQ(got->request.body, "X: body");
  EXPECT_EQ(user_agent(*got), "curl/8");
  got->headers.clear();
  EXPECT_EQ(user_agent(*got), "");
}

// The tunnel names the server; an absolute-form target gives its path and
// query alone.
TEST(TunnelRequestMeta, TunnelTargetWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://other:81/x?y", "/x?y"}, {"https://u:p@site.test:8443/a/b?c=d#frag", "/a/b?c=d"},
      {"https://site.test:8443", "/"}, {"https://site.test?q", "/?q"},
      {"/plain?q", "/plain?q"},        {"*", "*"},
  };
  for (const auto& [target, path] : cases) {
    SCOPED_TRACE(target);
    MessageParser parser(MessageParser::Role::Request);
    const std::string request =
        std::string("GET ") + target + " HTTP/1.1\r\nHost: elsewhere:9\r\n\r\n";
    ASSERT_FALSE(parser.feed(request).error);
    ASSERT_TRUE(parser.done());
    const Head head = parser.head();
    RequestMeta got = tunnel_request_meta(head, "", "https", "site.test", 8443);
    EXPECT_EQ(got.request.head, head);
    got.request = {};
    EXPECT_EQ(got,
              (RequestMeta{"GET", "https", "site.test", 8443, path, {{"Host", "elsewhere:9"}}}));
  }
}

// What the flow of a refused request shows: the request line and fields as
// lossy text, whatever the parser refused them for.
TEST(RefusedRequestMeta, ReadsWhatItCan) {
  const RequestMeta tunnel{"CONNECT", "https", "site.test", 8443, "site.test:8443", {}};
  struct Case {
    const char* name;
    std::string raw;
    bool in_tunnel;
    std::optional<RequestMeta> want;  // headers compared too
  };
  const std::vector<Case> cases = {
      {"origin form with Host", "GET /p HTTP/1.1\r\nHost: a:81\r\nX: \xff\r\n\r\n", false,
       RequestMeta{"GET", "http", "a", 81, "/p", {{"Host", "a:81"}, {"X", "\xef\xbf\xbd"}}}},
      {"absolute form", "GET http://b/q HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false,
       RequestMeta{"GET", "http", "b", 80, "/q", {{"Transfer-Encoding", "gzip"}}}},
      {"no host: the request line alone", "GET /p HTTP/1.1\r\nX: 1\r\n\r\n", false,
       RequestMeta{"GET", "http", "", 0, "/p", {{"X", "1"}}}},
      {"no target", "PUT\r\n\r\n", false, RequestMeta{"PUT", "http", "", 0, "/", {}}},
      {"empty line only", "\r\n", false, RequestMeta{"", "http", "", 0, "/", {}}},
      {"tunnel target wins", "GET http://u@other:81/x?y#z HTTP/1.1\r\nHost: elsewhere:9\r\n\r\n",
       true, RequestMeta{"GET", "https", "site.test", 8443, "/x?y", {{"Host", "elsewhere:9"}}}},
      {"bytes above 0x7F in the target", "GET /caf\xc3\xa9?q=\xa0 HTTP/1.1\r\nHost: a\r\n\r\n",
       false, RequestMeta{"GET", "http", "a", 80, "/caf%C3%A9?q=%A0", {{"Host", "a"}}}},
      {"a byte above 0x7F in the method", "G\xffT\t/p\\q HTTP/1.1\r\n\r\n", false,
       RequestMeta{"G\xef\xbf\xbdT", "http", "", 0, "/p%5Cq", {}}},
      {"bytes above 0x7F in a tunnel", "GET https://u@x/r\xff#f HTTP/1.1\r\n\r\n", true,
       RequestMeta{"GET", "https", "site.test", 8443, "/r%FF", {}}},
      {"tunnel, no target", "PUT\r\n\r\n", true,
       RequestMeta{"PUT", "https", "site.test", 8443, "/", {}}},
      {"empty input", "", false, std::nullopt},
      {"empty input in a tunnel", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_request_meta(c.raw, c.in_tunnel ? &tunnel : nullptr), c.want);
  }
}

TEST(Authority, DefaultPortsPerScheme) {
  EXPECT_EQ(authority("h", 443, "https"), "h");
  EXPECT_EQ(authority("h", 443, "http"), "h:443");
  EXPECT_EQ(authority("h", 80, "https"), "h:80");
  EXPECT_EQ(authority("h", 80, "http"), "h");
  EXPECT_EQ(authority("h", 80, "ws"), "h");
  EXPECT_EQ(authority("h", 443, "wss"), "h");
  EXPECT_EQ(authority("[::1]", 8080, "http"), "[::1]:8080");
  EXPECT_EQ(request_url({"GET", "https", "h", 8443, "/a?b", {}}), "https://h:8443/a?b");
  EXPECT_EQ(request_url({"GET", "http", "h", 80, "/", {}}), "http://h/");
  EXPECT_TRUE(is_tls_scheme("https"));
  EXPECT_TRUE(is_tls_scheme("wss"));
  EXPECT_FALSE(is_tls_scheme("http"));
  EXPECT_FALSE(is_tls_scheme("HTTPS"));
}

TEST(BodyBytes, ChunkedAndPlain) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"chunks with an extension",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\n\r\n",
       "Wikipedia"},
      {"trailers ignored",
       "X\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n", "abc"},
      {"upper-case hex, plus sign, blanks",
       "X\r\nTransfer-Encoding: chunked\r\n\r\n+A \r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"data holding the last chunk's bytes",
       "X\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", "\r\n0\r\n\r\n"},
      {"missing last chunk gives the raw bytes",
       "X\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", "4\r\nWiki\r\n"},
      {"bad size gives the raw bytes",
       "X\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", "zz\r\nab\r\n0\r\n\r\n"},
      {"chunk longer than the rest", "X\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab\r\n",
       "10\r\nab\r\n"},
      {"huge size does not overflow",
       "X\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n",
       "ffffffffffffffff\r\nab\r\n"},
      {"not chunked: bytes beyond Content-Length stay", "X\r\nContent-Length: 2\r\n\r\nabcd",
       "abcd"},
      {"no head end: no body", "X\r\nA: 1\r\n", ""},
      {"too short", "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_bytes(c.raw), c.want);
  }
}

TEST(SetBody, TextOrBase64PerSide) {
  model::Flow flow;
  flow.response_body = "keep";
  set_body(flow, true, "POST / HTTP/1.1\r\n\r\n\xff\xfe");
  EXPECT_EQ(flow.request_body, "");
  EXPECT_EQ(flow.request_body_base64, "//4=");
  EXPECT_EQ(flow.response_body, "keep");

  set_body(flow, true, "POST / HTTP/1.1\r\n\r\nh\xC3\xA9");
  EXPECT_EQ(flow.request_body, "h\xC3\xA9");
  EXPECT_EQ(flow.request_body_base64, "");

  flow.response_body_base64 = "stale";
  set_body(flow, false, "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(flow.response_body, "");
  EXPECT_EQ(flow.response_body_base64, "");
}

TEST(MessageFind, FirstOccurrence) {
  EXPECT_EQ(find("ab\r\n\r\ncd\r\n\r\n", kHeadEnd), 2u);
  EXPECT_EQ(find("abc", kHeadEnd), std::nullopt);
  auto parts = split_message("A\r\n\r\nB\r\n\r\nC");
  EXPECT_EQ(parts.head, "A");
  EXPECT_EQ(parts.body, "B\r\n\r\nC");
  parts = split_message("A\r\nB");
  EXPECT_EQ(parts.head, "A\r\nB");
  EXPECT_EQ(parts.body, "");
}

}  // namespace
}  // namespace brelvo::http
