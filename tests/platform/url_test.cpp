#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvo::platform::url {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::string_view base;   // empty: no base URL
  std::string_view href;   // expected serialization, checked when `error` is empty
  std::string_view error;  // expected failure text
};

// Parses `c.input` against `c.base` and checks the href or the error, and
// that a serialized result parses back to itself.
void check(const Case& c) {
  std::optional<Url> base;
  if (!c.base.empty()) {
    auto parsed_base = parse(c.base);
    ASSERT_TRUE(parsed_base.ok()) << "base: " << parsed_base.error();
    base = std::move(parsed_base).value();
  }
  auto got = parse(c.input, base ? &*base : nullptr);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok()) << "parsed as " << got->href();
    EXPECT_EQ(got.error(), c.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->href(), c.href);
  auto again = parse(got->href());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *got) << "not idempotent";
}

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) +
                 (c.base.empty() ? "" : "  against  " + std::string(c.base)));
    check(c);
  }
}

TEST(UrlParse, SchemesHostsAndCredentials) {
  check_all({
      {"http://example.com", "", "http://example.com/", ""},
      {"HTTP://EXAMPLE.com/A", "", "http://example.com/A", ""},
      {"http:example.com/x", "", "http://example.com/x", ""},
      {"https://////example.com///", "", "https://example.com///", ""},
      {"http:\\\\host\\a\\b", "", "http://host/a/b", ""},
      // Non-special schemes keep the host's case, the backslash and the port.
      {"foo://EXAMPLE.com:80/P\\Q", "", "foo://EXAMPLE.com:80/P\\Q", ""},
      {"foo://ex%41mple/", "", "foo://ex%41mple/", ""},
      {"sc://\xC3\xB1.test/", "", "sc://%C3%B1.test/", ""},
      {"foo://", "", "foo://", ""},
      {"foo:/a/../b", "", "foo:/b", ""},
      {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/", ""},
      {"web+demo:/path/..//not-a-host/", "", "web+demo:/.//not-a-host/", ""},
      {"sc://a b/", "", "", "invalid domain character"},
      {"sc://exa[mple/", "", "", "invalid domain character"},
      // Credentials: the last "@" ends them, the first ":" splits them.
      {"http://user:pass@host:8080/p?q#f", "", "http://user:pass@host:8080/p?q#f", ""},
      {"http://a:b@c:d@host/", "", "http://a:b%40c%3Ad@host/", ""},
      {"http://us er:p\xC3\xA4ss@host/", "", "http://us%20er:p%C3%A4ss@host/", ""},
      {"http://@host/", "", "http://host/", ""},
      {"http://:@host/", "", "http://host/", ""},
      {"http://user@/", "", "", "empty host"},
      {"https://user:pass@", "", "", "empty host"},
      {"http://", "", "", "empty host"},
      {"http:///", "", "", "empty host"},
      {"https://#fragment", "", "", "empty host"},
      {"http://:80/", "", "", "empty host"},
  });
}

TEST(UrlParse, Ports) {
  check_all({
      {"http://h:80/", "", "http://h/", ""},
      {"https://h:443", "", "https://h/", ""},
      {"https://h:8443", "", "https://h:8443/", ""},
      {"http://h:443/", "", "http://h:443/", ""},
      {"ws://h:80/", "", "ws://h/", ""},
      {"wss://h:443/", "", "wss://h/", ""},
      {"ftp://h:21/", "", "ftp://h/", ""},
      {"http://h:0080/", "", "http://h/", ""},
      {"http://h:00000000000000000000080/", "", "http://h/", ""},
      {"http://h:0/", "", "http://h:0/", ""},
      {"http://h:/", "", "http://h/", ""},
      {"http://h:65535/", "", "http://h:65535/", ""},
      {"http://h:65536/", "", "", "invalid port number"},
      {"http://h:99999999999999999999/", "", "", "invalid port number"},
      {"http://h:8x/", "", "", "invalid port number"},
      {"http://h:-1/", "", "", "invalid port number"},
      {"https://example.com:demo", "", "", "invalid port number"},
  });
}

TEST(UrlParse, Ipv4) {
  check_all({
      {"http://0x7f.1/", "", "http://127.0.0.1/", ""},
      {"http://127.1/", "", "http://127.0.0.1/", ""},
      {"http://0300.0250.0.1/", "", "http://192.168.0.1/", ""},
      {"http://0X7F.0.0.0x1/", "", "http://127.0.0.1/", ""},
      {"http://4294967295/", "", "http://255.255.255.255/", ""},
      {"http://0xffffffff/", "", "http://255.255.255.255/", ""},
      {"http://0x/", "", "http://0.0.0.0/", ""},
      {"http://1.2.3.4./", "", "http://1.2.3.4/", ""},
      {"http://%31%32%37.0.0.1/", "", "http://127.0.0.1/", ""},
      {"http://123.test/", "", "http://123.test/", ""},
      {"foo://127.1/", "", "foo://127.1/", ""},  // opaque host: no IPv4 parsing
      {"http://4294967296/", "", "", "invalid IPv4 address"},
      {"http://1.2.3.256/", "", "", "invalid IPv4 address"},
      {"http://256.1.1.1/", "", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "", "invalid IPv4 address"},
      {"http://09.1/", "", "", "invalid IPv4 address"},
      {"http://1..2/", "", "", "invalid IPv4 address"},
      {"http://example.255/", "", "", "invalid IPv4 address"},
      {"http://foo.0x1g.0x2/", "", "", "invalid IPv4 address"},
  });
}

TEST(UrlParse, Ipv6) {
  check_all({
      {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/", ""},
      {"http://[::]/", "", "http://[::]/", ""},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "", "http://[2001:db8::1:0:0:1]/", ""},
      {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/", ""},
      {"http://[1:0:3:4:5:6:7:8]/", "", "http://[1:0:3:4:5:6:7:8]/", ""},
      {"http://[0001:0:0:0:0:0:0:0]/", "", "http://[1::]/", ""},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/", ""},
      {"http://[::127.0.0.1]:8080/", "", "http://[::7f00:1]:8080/", ""},
      {"foo://[::1]/", "", "foo://[::1]/", ""},
      {"http://[::1/", "", "", "invalid IPv6 address"},
      {"http://[::1]x/", "", "", "invalid IPv6 address"},
      {"http://[1::2::3]/", "", "", "invalid IPv6 address"},
      {"http://[:1]/", "", "", "invalid IPv6 address"},
      {"http://[1:2:3]/", "", "", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "", "invalid IPv6 address"},
      {"http://[1:2:3:]/", "", "", "invalid IPv6 address"},
      {"http://[12345::]/", "", "", "invalid IPv6 address"},
      {"http://[::127.0.0]/", "", "", "invalid IPv6 address"},
      {"http://[::127.00.0.1]/", "", "", "invalid IPv6 address"},
      {"http://[::127.0.0.256]/", "", "", "invalid IPv6 address"},
      {"http://[1:1:1:1:1:1:1:127.0.0.1]/", "", "", "invalid IPv6 address"},
      {"http://[0:0::%31]/", "", "", "invalid IPv6 address"},
      {"http://[www.example.com]/", "", "", "invalid IPv6 address"},
  });
}

TEST(UrlParse, PercentEncodingSets) {
  check_all({
      // Path: space " < > ` { } ^ encoded, | kept; query (special): ' also
      // encoded, ` kept; fragment: ` encoded, ' kept.
      {"http://h/a b\"<>`{}^|?q y\"<>'`#f g\"<>`'", "",
       "http://h/a%20b%22%3C%3E%60%7B%7D%5E|?q%20y%22%3C%3E%27`#f%20g%22%3C%3E%60'", ""},
      {"foo://h/?a'b", "", "foo://h/?a'b", ""},  // non-special query keeps '
      {"http://h/%zz%41/%", "", "http://h/%zz%41/%", ""},
      {"http://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", "", "http://h/%C3%BC?%C3%BC#%C3%BC", ""},
      {"http://h/a\x01\x62\x7F", "", "http://h/a%01b%7F", ""},
      {"http://h/\xE9", "", "http://h/%E9", ""},  // a raw non-UTF-8 byte keeps its value
      {"http://h/p?", "", "http://h/p?", ""},
      {"http://h/p#", "", "http://h/p#", ""},
      {"http://h/p?a#b#c", "", "http://h/p?a#b#c", ""},
  });
}

TEST(UrlParse, DotSegments) {
  check_all({
      {"http://h/a/./b/../c", "", "http://h/a/c", ""},
      {"http://h/a/%2e/b/%2E%2e/c", "", "http://h/a/c", ""},
      {"http://h/a/b/.%2E/", "", "http://h/a/", ""},
      {"http://h/a/b/%2e.", "", "http://h/a/", ""},
      {"http://h/a/..", "", "http://h/", ""},
      {"http://h/../../x", "", "http://h/x", ""},
      {"http://h/./", "", "http://h/", ""},
      {"http://h/a/.\\b", "", "http://h/a/b", ""},
      {"http://h/a/..%2f/b", "", "http://h/a/..%2f/b", ""},  // not a dot segment
      {"http://h/...", "", "http://h/...", ""},
  });
}

TEST(UrlParse, Idna) {
  check_all({
      {"http://B\xC3\xBC\x63her.de/", "", "http://xn--bcher-kva.de/", ""},
      {"http://EXAMPLE.COM/", "", "http://example.com/", ""},
      {"http://fa\xC3\x9F.example/", "", "http://xn--fa-hia.example/", ""},  // nontransitional
      {"http://%C3%BC.com/", "", "http://xn--tda.com/", ""},
      {"http://%41.com/", "", "http://a.com/", ""},
      {"http://\xE2\x91\xA0.\xE2\x91\xA1.\xE2\x91\xA2.\xE2\x91\xA3/", "", "http://1.2.3.4/", ""},
      {"http://a..b-/", "", "http://a..b-/", ""},          // no DNS length or hyphen checks
      {"http://ab--c.COM/", "", "http://ab--c.com/", ""},  // ASCII domains are only lower-cased...
      // ...unless a label is Punycode: it must decode to a valid name.
      {"http://xn--nxasmq6b.com/", "", "http://xn--nxasmq6b.com/", ""},
      {"http://XN--NXASMQ6B.Com/", "", "http://xn--nxasmq6b.com/", ""},
      {"http://a.xn--bcher-kva.de/", "", "http://a.xn--bcher-kva.de/", ""},
      {"http://xn--zca.a_b.example/", "", "http://xn--zca.a_b.example/", ""},
      {"http://%78n--nxasmq6b.com/", "", "http://xn--nxasmq6b.com/", ""},
      {"http://xn--a.com/", "", "", "invalid international domain name"},
      {"http://XN--A.com/", "", "", "invalid international domain name"},
      {"http://Xn--a.com/", "", "", "invalid international domain name"},
      {"http://example.xn--a/", "", "", "invalid international domain name"},
      {"http://%78n--a.com/", "", "", "invalid international domain name"},
      {"http://xn--ab-.com/", "", "",
       "invalid international domain name"},  // decodes to plain "ab"
      {"http://xn--ls8h=/", "", "", "invalid international domain name"},
      {"http://\xC2\xAD/", "", "", "invalid international domain name"},  // maps to nothing
      {"http://%ef%bf%bd/", "", "", "invalid international domain name"},
      {"http://\xFF\x61/", "", "", "invalid international domain name"},
      {"http://a\xE2\x80\x8D\x62.com/", "", "", "invalid international domain name"},  // ZWJ
      {"http://\xD7\x90\x61.com/", "", "", "invalid international domain name"},       // bidi
      {"http://xn--a.b\xC3\xBC/", "", "", "invalid international domain name"},
      {"http://a b/", "", "", "invalid domain character"},
      {"https://exa%23mple.org/", "", "", "invalid domain character"},
      {"http://ex%2Fample/", "", "", "invalid domain character"},
      {"http://a%b/", "", "", "invalid domain character"},
      {"http://a^b/", "", "", "invalid domain character"},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", "", "", "invalid domain character"},
  });
}

TEST(UrlParse, RelativeResolution) {
  const std::string_view base = "http://a/b/c/d;p?q";
  check_all({
      {"g", base, "http://a/b/c/g", ""},
      {"./g", base, "http://a/b/c/g", ""},
      {"g/", base, "http://a/b/c/g/", ""},
      {"/g", base, "http://a/g", ""},
      {"//g", base, "http://g/", ""},
      {"\\\\g\\x", base, "http://g/x", ""},
      {"?y", base, "http://a/b/c/d;p?y", ""},
      {"#s", base, "http://a/b/c/d;p?q#s", ""},
      {"", base, "http://a/b/c/d;p?q", ""},
      {"..", base, "http://a/b/", ""},
      {"../../../g", base, "http://a/g", ""},
      {"g;x=1/../y", base, "http://a/b/c/y", ""},
      {"http:g", base, "http://a/b/c/g", ""},  // same special scheme: relative
      {"https:g", base, "https://g/", ""},
      {"hello:world", base, "hello:world", ""},
      {"  \t/x\n ", base, "http://a/x", ""},
      {"//user@h:81/", "http://u:p@a:90/", "http://user@h:81/", ""},
      {"/x", "http://u:p@a:90/y", "http://u:p@a:90/x", ""},
      {"x", "foo://h/a/b", "foo://h/a/x", ""},
      {"#frag", "mailto:a@b.c", "mailto:a@b.c#frag", ""},
      {"x", "mailto:a@b.c", "", "relative URL with a cannot-be-a-base base"},
      {"x", "", "", "relative URL without a base"},
      {"/path", "", "", "relative URL without a base"},
      {"", "", "", "relative URL without a base"},
      {"example.com", "", "", "relative URL without a base"},
      {"//example.com/", "", "", "relative URL without a base"},
  });
}

TEST(UrlParse, FileUrls) {
  check_all({
      {"file:///C:/a", "", "file:///C:/a", ""},
      {"file:///C|/demo", "", "file:///C:/demo", ""},
      {"file://C|/x", "", "file:///C:/x", ""},
      {"file:c:\\foo\\bar", "", "file:///c:/foo/bar", ""},
      {"file://localhost/x", "", "file:///x", ""},
      {"file://loc%61lhost/", "", "file:///", ""},
      {"file://HOST/share", "", "file://host/share", ""},
      {"file:", "", "file:///", ""},
      {"..", "file:///C:/demo", "file:///C:/", ""},
      {"../../..", "file:///C:/a/b", "file:///C:/", ""},
      {"/x", "file:///C:/a", "file:///C:/x", ""},
      {"x", "file:///dir/file", "file:///dir/x", ""},
      {"D|/x", "file:///C:/a", "file:///D:/x", ""},
      {"D:/x", "file:///C:/a", "d:/x", ""},  // "d" is a scheme
      {"?q", "file://h/p", "file://h/p?q", ""},
      {"file://[1::2::3]/", "", "", "invalid IPv6 address"},
  });
}

TEST(UrlParse, OpaquePaths) {
  check_all({
      {"mailto:user@example.com", "", "mailto:user@example.com", ""},
      {"data:text/plain,hello world", "", "data:text/plain,hello world", ""},
      {"data:a b ?q", "", "data:a b%20?q", ""},
      {"data:a  #f", "", "data:a %20#f", ""},
      {"javascript:alert(1)", "", "javascript:alert(1)", ""},
      {"urn:isbn:9780307476463", "", "urn:isbn:9780307476463", ""},
      {"mailto:a\x01\xC3\xBC\"<>", "", "mailto:a%01%C3%BC\"<>", ""},
      {"example.com:443", "", "example.com:443", ""},
  });
}

TEST(UrlParse, WhitespaceIsStrippedAndRemoved) {
  check_all({
      {"  \t http://h/a\tb\n  ", "", "http://h/ab", ""},
      {"\x01\x1Fhttp://h/\x1F\x00"sv, "", "http://h/", ""},
      {"ht\ntp://ex\rample.com/", "", "http://example.com/", ""},
      {"http://h/ a ", "", "http://h/%20a", ""},
  });
}

TEST(UrlParse, Components) {
  auto url = parse("HTTP://us%65r:p@[::1]:8080/p%20q?a=1#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->port_or_known_default(), 8080);
  EXPECT_EQ(url->path, "/p%20q");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "a=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_TRUE(url->is_special());

  url = parse("https://h");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->port_or_known_default(), 443);
  EXPECT_EQ(url->path, "/");
  EXPECT_EQ(url->query, std::nullopt);
  EXPECT_EQ(url->fragment, std::nullopt);

  url = parse("http://h/p?");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->query, "");

  url = parse("mailto:x@y");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host, std::nullopt);
  EXPECT_TRUE(url->opaque_path);
  EXPECT_EQ(url->path, "x@y");
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->port_or_known_default(), std::nullopt);

  // A lower-case "connect" request target reads as scheme "example.com".
  url = parse("example.com:443");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "example.com");
  EXPECT_EQ(url->host, std::nullopt);
  EXPECT_EQ(url->path, "443");

  url = parse("foo://");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host, "");  // empty host, not a missing one
  EXPECT_EQ(url->path, "");

  url = parse("file:///a");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->path, "/a");
}

TEST(UrlParse, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);
}

TEST(FormUrlencoded, ParsesAsTheStandardSays) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::string_view, Pairs> cases[] = {
      {"a=1&b=x+y&c&&d=%41", {{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A"}}},
      {"", {}},
      {"&&&", {}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=%2B%26%3D", {{"a b", "+&="}}},
      {"%zz=%4&%=%", {{"%zz", "%4"}, {"%", "%"}}},
      {"x=%C3%A9&y=\xC3\xA9", {{"x", "\xC3\xA9"}, {"y", "\xC3\xA9"}}},
      {"x=%FF", {{"x", replacement}}},
      {"x=%E2%82", {{"x", replacement}}},  // truncated sequence: one U+FFFD
      {"x=%F0%80%80a", {{"x", replacement + replacement + replacement + "a"}}},
      {"x=%ED%A0%80", {{"x", replacement + replacement + replacement}}},  // surrogate
      {"%EF%BB%BFx=1", {{"\xEF\xBB\xBFx", "1"}}},                         // a BOM is kept
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(parse_form_urlencoded(input), want);
  }
}

}  // namespace
}  // namespace brelvo::platform::url
