// The upstream form of requests, the no-caching change and the header rules
// of rebuilt messages.
#include "http/request_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/head_edit.h"
#include "http/message_parser.h"
#include "http/messages.h"

namespace brelvo::http {
namespace {

TEST(HopByHop, NamesAnyCase) {
  for (const char* name :
       {"Keep-Alive", "TE", "Proxy-Authorization", "te", "UPGRADE", "Trailer", "connection",
        "Proxy-Connection", "Transfer-Encoding", "proxy-authenticate"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_hop_by_hop(name));
  }
  for (const char* name : {"trailers", "host", "content-length", "keep-alives", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_hop_by_hop(name));
  }
}

TEST(ForwardableHeaders, DropsFramingHostAndHopByHop) {
  model::HeaderList headers = {
      {"Host", "a"},     {"Content-Length", "3"}, {"Connection", "keep-alive"},
      {"X-Custom", "1"}, {"TE", "trailers"},      {"content-LENGTH", "4"},
      {"X-Other", "2"}};
  model::HeaderList got;
  for (const auto& header : forwardable_headers(headers)) got.push_back(header);
  EXPECT_EQ(got, (model::HeaderList{{"X-Custom", "1"}, {"X-Other", "2"}}));
}

// A whole request as the parser reads it.
Request parsed(std::string_view raw) {
  MessageParser parser(MessageParser::Role::Request);
  parser.keep_body(true);
  const auto fed = parser.feed(raw);
  EXPECT_FALSE(fed.error);
  EXPECT_TRUE(parser.done());
  Head head = parser.head();
  std::string body = request_body_data(raw.substr(0, fed.used), head, std::move(parser.body()));
  return Request{std::move(head), std::move(body)};
}

std::string rewritten(std::string_view raw, std::string_view method, std::string_view path,
                      std::string_view authority) {
  RequestMeta meta;
  meta.request = parsed(raw);
  return to_bytes(rewrite_request(meta, method, path, authority)).value();
}

TEST(RewriteRequest, OriginFormWithOneHostAndConnectionClose) {
  std::string raw =
      "GET http://a:8080/x HTTP/1.0\r\nHost: a:8080\r\nProxy-Connection: keep-alive\r\n"
      "Accept:  */*\r\nhost: second\r\n\r\n";
  EXPECT_EQ(rewritten(raw, "GET", "/x", "a:8080"),
            "GET /x HTTP/1.1\r\nHost: a:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(RewriteRequest, BodiesAndFraming) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"content length passes with the body",
       "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
      {"chunked body goes out de-chunked with a length",
       "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nX: 1\r\n\r\n"
       "4\r\nWiki\r\n5;e=1\r\npedia\r\n0\r\nTrailer: t\r\n\r\n",
       "POST /p HTTP/1.1\r\nHost: h\r\nX: 1\r\nContent-Length: 9\r\nConnection: "
       "close\r\n\r\nWikipedia"},
      {"empty chunked body gets a zero length",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"field values keep their bytes",
       "GET / HTTP/1.1\r\nX: caf\xe9 \xa2\r\nY:\tfolded\r\n  on\r\n\r\n",
       "POST /p HTTP/1.1\r\nHost: h\r\nX: caf\xe9 \xa2\r\nY: folded on\r\nConnection: "
       "close\r\n\r\n"},
      {"a repeated length goes on once",
       "POST /p HTTP/1.1\r\nContent-Length: 3, 3\r\nX: 1\r\ncontent-length: 3\r\n\r\nabc",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX: 1\r\nConnection: close\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten(c.raw, "POST", "/p", "h"), c.want);
  }
}

TEST(ClosingRequest, HostForwardableFieldsLengthAndClose) {
  const model::HeaderList headers = {
      {"Host", "x"}, {"Content-Length", "9"}, {"TE", "trailers"}, {"Accept", "*/*"}};
  EXPECT_EQ(to_bytes(closing_request("PUT", "/a?b", "h:81", headers, "data")).value(),
            "PUT /a?b HTTP/1.1\r\nHost: h:81\r\nAccept: */*\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\ndata");
  EXPECT_EQ(to_bytes(closing_request("GET", "/", "h", {}, "")).value(),
            "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
}

TEST(NoCacheRequest, ValidatorsDroppedNoCacheInPlaceOrAppended) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"in place and appended",
       "GET /x HTTP/1.1\r\nHost: a\r\nIf-None-Match: \"e\"\r\n"
       "cache-control: max-age=0\r\nAccept: \xff*/*\r\nContent-Length: 4\r\n\r\nbody",
       "GET /x HTTP/1.1\r\nHost: a\r\nCache-Control: no-cache\r\nAccept: \xff*/*\r\n"
       "Content-Length: 4\r\nPragma: no-cache\r\n\r\nbody"},
      {"every validator, each Cache-Control",
       "GET / HTTP/1.1\r\nIF-MATCH: a\r\nIf-Modified-Since: x\r\n"
       "If-Unmodified-Since: y\r\nif-range: z\r\nPragma: x\r\n"
       "Cache-Control: a\r\nCache-Control: b\r\n\r\n",
       "GET / HTTP/1.1\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
       "Cache-Control: no-cache\r\n\r\n"},
      {"no fields", "GET / HTTP/1.1\r\n\r\n",
       "GET / HTTP/1.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_bytes(no_cache_request(parsed(c.raw))).value(), c.want);
  }
}

}  // namespace
}  // namespace brelvo::http
