// The request composer: a table of hand-written requests and the exact bytes
// they become, and every refusal with its text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/compose.h"

namespace brelvo::rules::compose {
namespace {

model::ComposeRequest request(std::string method, std::string url, model::HeaderList headers = {},
                              std::string body = "") {
  return {std::move(method), std::move(url), std::move(headers), std::move(body)};
}

struct BuildCase {
  std::string name;
  model::ComposeRequest in;
  ComposedRequest want;
};

TEST(ComposeRequest, BuildsExactBytes) {
  const std::string close = "Connection: close\r\n\r\n";
  const std::vector<BuildCase> cases = {
      {"https without a path",
       request(" get ", "https://example.com", {{"Accept", "*/*"}}),
       {"GET / HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n" + close, "example.com", 443, true,
        "/"}},
      {"default port written out",
       request("GET", "https://example.com:443", {{"Accept", "*/*"}}),
       {"GET / HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n" + close, "example.com", 443, true,
        "/"}},
      {"other port in the Host header",
       request("GET", "https://example.com:8443/x"),
       {"GET /x HTTP/1.1\r\nHost: example.com:8443\r\n" + close, "example.com", 8443, true, "/x"}},
      {"upper-case scheme and host are normalized",
       request("GET", "HTTPS://Example.COM/a"),
       {"GET /a HTTP/1.1\r\nHost: example.com\r\n" + close, "example.com", 443, true, "/a"}},
      {"bare question mark kept, fragment dropped",
       request("GET", "http://example.com/search?#top"),
       {"GET /search? HTTP/1.1\r\nHost: example.com\r\n" + close, "example.com", 80, false,
        "/search?"}},
      {"query kept",
       request("DELETE", "http://example.com/p?q=1&r=a%20b#frag"),
       {"DELETE /p?q=1&r=a%20b HTTP/1.1\r\nHost: example.com\r\n" + close, "example.com", 80, false,
        "/p?q=1&r=a%20b"}},
      {"IPv6 host keeps its brackets",
       request("GET", "http://[::1]:8080/"),
       {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n" + close, "[::1]", 8080, false, "/"}},
      {"framing, hop-by-hop and Host headers are left out; others repeat in order",
       request("POST", "http://example.com/u",
               {{"host", "evil"},
                {"X-A", "1"},
                {"Content-Length", "99"},
                {"CONNECTION", "keep-alive"},
                {"Transfer-Encoding", "chunked"},
                {"te", "trailers"},
                {"Keep-Alive", "5"},
                {"Upgrade", "h2c"},
                {"Proxy-Authorization", "Basic x"},
                {"Proxy-Connection", "x"},
                {"Proxy-Authenticate", "x"},
                {"Trailer", "x"},
                {"X-A", "2"},
                {"Cookie", "a=b"}},
               "{}"),
       {"POST /u HTTP/1.1\r\nHost: example.com\r\nX-A: 1\r\nX-A: 2\r\nCookie: a=b\r\n"
        "Content-Length: 2\r\n" +
            close + "{}",
        "example.com", 80, false, "/u"}},
      {"Content-Length counts UTF-8 bytes",
       request("put", "http://example.com/", {}, "\xE2\x82\xAC\xE2\x82\xAC"),
       {"PUT / HTTP/1.1\r\nHost: example.com\r\nContent-Length: 6\r\n" + close +
            "\xE2\x82\xAC\xE2\x82\xAC",
        "example.com", 80, false, "/"}},
      {"empty body sends no Content-Length, whatever the method",
       request("POST", "http://127.0.0.1"),
       {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, "127.0.0.1", 80, false, "/"}},
      {"header values exactly as typed",
       request("GET", "http://example.com/", {{"X-Sp", "  padded  "}, {"X-Empty", ""}}),
       {"GET / HTTP/1.1\r\nHost: example.com\r\nX-Sp:   padded  \r\nX-Empty: \r\n" + close,
        "example.com", 80, false, "/"}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_request(c.in);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->bytes, c.want.bytes);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->tls, c.want.tls);
    EXPECT_EQ(got->target, c.want.target);
  }
}

TEST(ComposeRequest, RefusesWithTheFirstFailure) {
  struct Case {
    std::string name;
    model::ComposeRequest in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no scheme", request("GET", "example.com/a"), "invalid URL: relative URL without a base"},
      {"URL checked before a blank method", request("  ", "example.com"),
       "invalid URL: relative URL without a base"},
      {"empty host", request("GET", "http://"), "invalid URL: empty host"},
      {"bad port", request("GET", "http://example.com:99999/"), "invalid URL: invalid port number"},
      {"ftp", request("GET", "ftp://example.com/"), "unsupported URL scheme \"ftp\""},
      {"mailto", request("GET", "mailto:a@example.com"), "unsupported URL scheme \"mailto\""},
      {"blank method", request(" \t ", "http://example.com/"), "HTTP method is required"},
      {"method with a line break",
       request("GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "http://example.com/"),
       "HTTP method must not contain CR, LF or NUL"},
      {"header name with a line break", request("GET", "http://example.com/", {{"X\r\nEvil", "1"}}),
       "header name must not contain CR, LF or NUL"},
      {"header value with a line break",
       request("GET", "http://example.com/", {{"X-A", "1\r\nSet-Cookie: a=b"}}),
       "header value of \"X-A\" must not contain CR, LF or NUL"},
      {"header value with NUL",
       request("GET", "http://example.com/", {{"X-A", std::string("a\0b", 3)}}),
       "header value of \"X-A\" must not contain CR, LF or NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_request(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace brelvo::rules::compose
