// The upstream form of requests, the no-caching change and the header rules
// of rebuilt messages.
#include "http/request_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/head_edit.h"
#include "http/message.h"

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

TEST(RewriteRequest, OriginFormWithOneHostAndConnectionClose) {
  std::string raw =
      "GET http://a:8080/x HTTP/1.0\r\nHost: a:8080\r\nProxy-Connection: keep-alive\r\n"
      "Accept:  */*\r\nhost: second\r\n\r\n";
  EXPECT_EQ(rewrite_request(raw, "GET", "/x", "a:8080"),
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
      // What is not one whole valid request is not rebuilt.
      {"length beside chunked",
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"broken chunks", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"no head end", "GET / HTTP/1.1\r\nA: 1\r\nB: 2", "GET / HTTP/1.1\r\nA: 1\r\nB: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_request(c.raw, "POST", "/p", "h"), c.want);
  }
}

TEST(NoCacheRequest, ValidatorsDroppedNoCacheInPlaceOrAppended) {
  EXPECT_EQ(no_cache_request("GET /x HTTP/1.1\r\nHost: a\r\nIf-None-Match: \"e\"\r\n"
                             "cache-control: max-age=0\r\nAccept: */*\r\n\r\nbody"),
            "GET /x HTTP/1.1\r\nHost: a\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
            "Pragma: no-cache\r\n\r\nbody");
  EXPECT_EQ(no_cache_request("GET / HTTP/1.1\r\nIF-MATCH: a\r\nIf-Modified-Since: x\r\n"
                             "If-Unmodified-Since: y\r\nif-range: z\r\nPragma: x\r\n"
                             "Cache-Control: a\r\nCache-Control: b\r\n\r\n"),
            "GET / HTTP/1.1\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
            "Cache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(no_cache_request("GET / HTTP/1.1"),
            "GET / HTTP/1.1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n");
}

}  // namespace
}  // namespace brelvo::http
