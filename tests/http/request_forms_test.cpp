// The upstream form of requests, the no-caching change, the header rules of
// rebuilt messages and status phrases.
#include "http/request_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/message.h"
#include "http/reason.h"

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

TEST(StatusReason, Table) {
  const std::vector<std::pair<std::uint16_t, const char*>> table = {{200, "OK"},
                                                                    {201, "Created"},
                                                                    {202, "Accepted"},
                                                                    {204, "No Content"},
                                                                    {206, "Partial Content"},
                                                                    {301, "Moved Permanently"},
                                                                    {302, "Found"},
                                                                    {303, "See Other"},
                                                                    {304, "Not Modified"},
                                                                    {307, "Temporary Redirect"},
                                                                    {308, "Permanent Redirect"},
                                                                    {400, "Bad Request"},
                                                                    {401, "Unauthorized"},
                                                                    {403, "Forbidden"},
                                                                    {404, "Not Found"},
                                                                    {405, "Method Not Allowed"},
                                                                    {408, "Request Timeout"},
                                                                    {409, "Conflict"},
                                                                    {410, "Gone"},
                                                                    {418, "I'm a teapot"},
                                                                    {422, "Unprocessable Entity"},
                                                                    {429, "Too Many Requests"},
                                                                    {500, "Internal Server Error"},
                                                                    {501, "Not Implemented"},
                                                                    {502, "Bad Gateway"},
                                                                    {503, "Service Unavailable"},
                                                                    {504, "Gateway Timeout"}};
  ASSERT_EQ(table.size(), 27u);
  int named = 0;
  for (std::uint32_t code = 0; code <= 65535; ++code) {
    if (!status_reason(static_cast<std::uint16_t>(code)).empty()) ++named;
  }
  EXPECT_EQ(named, 27);
  for (const auto& [code, phrase] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(status_reason(code), phrase);
  }
  EXPECT_EQ(status_reason(207), "");
  EXPECT_EQ(status_reason(511), "");
}

TEST(ReasonPhrase, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 200 OK  \r\n\r\n", "OK"},
      {"HTTP/1.1 404 Not  Found\r\nA: b\r\n\r\n", "Not  Found"},
      {"HTTP/1.1 200\r\n\r\n", ""},
      {"HTTP/1.1 200 \r\n", ""},
      {"HTTP/1.1  200 OK", "200 OK"},
      {"", ""},
  };
  for (const auto& [raw, want] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(reason_phrase(raw), want);
  }
}

}  // namespace
}  // namespace brelvo::http
