#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "http/reason.h"
#include "rules/rewrite.h"

namespace brelvo::rules {
namespace {

struct RewriteCase {
  const char* name;
  std::string message;
  RewriteConfig config;
  std::string want;
};

RewriteConfig request_side(model::HeaderList set, std::vector<std::string> remove = {},
                           std::optional<std::string> body = std::nullopt) {
  RewriteConfig c;
  c.set_headers = std::move(set);
  c.remove_headers = std::move(remove);
  c.body = std::move(body);
  return c;
}

// A parsed message, as the proxy carries it.
template <class Message>
Message parsed(std::string_view bytes) {
  constexpr bool request = std::is_same_v<Message, http::Request>;
  http::MessageParser parser(request ? http::MessageParser::Role::Request
                                     : http::MessageParser::Role::Response);
  parser.keep_body(true);
  EXPECT_FALSE(parser.feed(bytes).error) << bytes;
  EXPECT_TRUE(parser.done()) << bytes;
  const http::Head& head = parser.head();
  if (head.framing.kind == http::Framing::Kind::Chunked) return Message{head, parser.body()};
  return Message{head, std::string(bytes.substr(head.length))};
}

TEST(ApplyRewrite, ParsedValues) {
  const std::string post =
      "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
  const RewriteCase requests[] = {
      {"new body moves Content-Length to the end", post, request_side({}, {}, "hello"),
       "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"},
      {"configured length stays without a body", post, request_side({{"Content-Length", "99"}}),
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 99\r\nConnection: close\r\n\r\nabc"},
      {"configured length loses to a new body", post,
       request_side({{"Content-Length", "99"}}, {}, "12345"),
       "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\n12345"},
      {"empty body gives length 0", post, request_side({}, {}, ""),
       "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"set keeps first place and spelling", "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\n\r\n",
       request_side({{"host", "x"}}), "GET / HTTP/1.1\r\nHost: x\r\nA: 1\r\n\r\n"},
      {"remove then set appends; the first of a name changes",
       "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nCookie: x=1\r\nCookie: y=2\r\n\r\n",
       request_side({{"Accept", "text/html"}, {"cookie", "a=1"}}, {"accept", " Host"}),
       "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nCookie: y=2\r\nAccept: text/html\r\n\r\n"},
      // A new body is framed by its length alone: a chunked coding left
      // beside it would make the peer read the data as chunks.
      {"a new body drops the chunked coding",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       request_side({}, {}, "x"), "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"},
      // Bytes that are not UTF-8 go on as they came.
      {"field bytes kept", "POST / HTTP/1.1\r\nA: x\xFFy\r\nContent-Length: 1\r\n\r\n\xFF",
       request_side({{"B", "2"}}),
       "POST / HTTP/1.1\r\nA: x\xFFy\r\nContent-Length: 1\r\nB: 2\r\n\r\n\xFF"},
      {"set pairs with line breaks or NUL are dropped", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       request_side({{"X-A", "1\r\nInjected: yes"}, {"X\nB", "2"}, {"X-C", "3"}}),
       "GET / HTTP/1.1\r\nHost: h\r\nX-C: 3\r\n\r\n"},
      {"set pairs whose name is not a token are dropped", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       request_side({{"", "1"}, {" X-A", "2"}, {"X B", "3"}, {"X:C", "4"}, {"X-D", "5"}}),
       "GET / HTTP/1.1\r\nHost: h\r\nX-D: 5\r\n\r\n"},
  };
  for (const RewriteCase& c : requests) {
    SCOPED_TRACE(c.name);
    auto request = parsed<http::Request>(c.message);
    apply_rewrite(request, c.config);
    EXPECT_EQ(http::to_bytes(request).value(), c.want);
  }

  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: s\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  RewriteConfig body;
  body.response_body = "bye";
  RewriteConfig headers;
  headers.response_set_headers = {{"X-Edited", "1"}, {"Set-Cookie", "a=1\r\n\r\n<script>"}};
  headers.response_remove_headers = {"server"};
  const RewriteCase responses[] = {
      {"new body", chunked, body, "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 3\r\n\r\nbye"},
      {"fields", chunked, headers,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Edited: 1\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"the request side does not touch a response", chunked,
       request_side({{"X", "1"}}, {"Server"}, "zzz"), chunked},
  };
  for (const RewriteCase& c : responses) {
    SCOPED_TRACE(c.name);
    auto response = parsed<http::Response>(c.message);
    apply_rewrite_response(response, c.config);
    EXPECT_EQ(http::to_bytes(response).value(), c.want);
  }
}

struct MockBytesCase {
  const char* name;
  MockConfig config;
  std::string want;
};

TEST(MockResponse, Bytes) {
  const MockBytesCase cases[] = {
      {"defaults", MockConfig{},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
       "0\r\nConnection: close\r\n\r\n"},
      {"404 phrase", MockConfig{404, {}, "", 0, false},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
       "0\r\nConnection: "
       "close\r\n\r\n"},
      {"unknown status keeps the space", MockConfig{299, {}, "", 0, false},
       "HTTP/1.1 299 \r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
       "0\r\nConnection: close\r\n\r\n"},
      {"configured content type, length dropped",
       MockConfig{201,
                  {{"content-type", "application/json"},
                   {"Content-Length", "999"},
                   {"Connection", "keep-alive"}},
                  "{}",
                  0,
                  false},
       "HTTP/1.1 201 Created\r\ncontent-type: application/json\r\nConnection: "
       "keep-alive\r\nContent-Length: "
       "2\r\nConnection: close\r\n\r\n{}"},
      {"length counts bytes",
       MockConfig{200,
                  {},
                  "\xC3\xA9"
                  "a",
                  0,
                  false},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
       "3\r\nConnection: close\r\n\r\n"
       "\xC3\xA9"
       "a"},
      {"304 still gets a length", MockConfig{304, {{"X", " y "}}, "", 0, false},
       "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain; charset=utf-8\r\nX:  y "
       "\r\nContent-Length: "
       "0\r\nConnection: close\r\n\r\n"},
      // A name that is not a token would make a line no reader takes as
      // meant: " X" folds into the line before, "X Y" and "X:Y" are other
      // fields or none.
      {"names that are not tokens dropped, default type restored",
       MockConfig{200,
                  {{"", "empty"},
                   {" X", "folded"},
                   {"X Y", "1"},
                   {"X:Y", "1"},
                   {"(X)", "1"},
                   {"caf\xC3\xA9", "1"},
                   {"Content-Type ", "text/html"},
                   {"X-Ok!#$%&'*+-.^_`|~09", "2"}},
                  "",
                  0,
                  false},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Ok!#$%&'*+-.^_`|~09: "
       "2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"unsafe headers dropped, default type restored",
       MockConfig{200,
                  {{"Content-Type", "text/html\r\nX-Injected: 1"},
                   {"X-Ok", "1"},
                   {std::string("A\0", 2), "v"}},
                  "",
                  0,
                  false},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Ok: 1\r\nContent-Length: "
       "0\r\nConnection: "
       "close\r\n\r\n"},
  };
  for (const MockBytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::to_bytes(mock_response(c.config)).value(), c.want);
  }
}

TEST(MockResponse, ReasonTable) {
  const std::pair<std::uint16_t, const char*> table[] = {{200, "OK"},
                                                         {201, "Created"},
                                                         {204, "No Content"},
                                                         {301, "Moved Permanently"},
                                                         {302, "Found"},
                                                         {304, "Not Modified"},
                                                         {400, "Bad Request"},
                                                         {401, "Unauthorized"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {408, "Request Timeout"},
                                                         {418, "I'm a teapot"},
                                                         {429, "Too Many Requests"},
                                                         {500, "Internal Server Error"},
                                                         {502, "Bad Gateway"},
                                                         {503, "Service Unavailable"},
                                                         {504, "Gateway Timeout"},
                                                         {202, ""},
                                                         {0, ""},
                                                         {65535, ""}};
  for (const auto& [status, phrase] : table) {
    SCOPED_TRACE(status);
    EXPECT_EQ(http::status_reason(status, http::Reasons::Core), phrase);
    const std::string line =
        http::to_bytes(mock_response(MockConfig{status, {}, "", 0, false})).value();
    // The code has at least three digits.
    const std::string code = status == 0 ? "000" : std::to_string(status);
    EXPECT_EQ(line.substr(0, line.find("\r\n")), "HTTP/1.1 " + code + " " + phrase);
  }
}

}  // namespace
}  // namespace brelvo::rules
