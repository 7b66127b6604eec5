// Local answers written to a real client over loopback and recorded in a
// real store, and the forced reset of a cut connection.
#include "proxy/exchange/local_answer.h"
#include "http/answer.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <string>

#include "http/messages.h"
#include "support/http_message_support.h"

namespace brelvo::proxy {
namespace {

using namespace testing;

// The bytes the client reads until the server closes.
std::string read_all(tcp::socket& socket, boost::system::error_code& ec) {
  std::string out;
  char buffer[4096];
  for (;;) {
    std::size_t n = socket.read_some(net::buffer(buffer), ec);
    out.append(buffer, n);
    if (ec) return out;
  }
}

model::Flow request_flow() {
  model::Flow flow;
  flow.id = "local-1";
  flow.method = "GET";
  flow.scheme = "http";
  flow.host = "blocked.test";
  flow.port = 80;
  flow.path = "/x";
  flow.request_size = 40;
  return flow;
}

class LocalAnswer : public StoreFixture {
 protected:
  net::io_context io;
};

TEST_F(LocalAnswer, BlockAnswerIsWrittenAndRecorded) {
  const std::string answer =
      "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
      "Connection: close\r\n\r\nBlocked by Brelvo";
  SocketPair pair(io);
  auto written = run(
      io, answer_locally(pair.server, request_flow(),
                         http::plain_answer(403, "text/plain", "Blocked by Brelvo"), *store_, 7));
  ASSERT_TRUE(written.ok()) << written.error();
  pair.server.close();
  boost::system::error_code ec;
  EXPECT_EQ(read_all(pair.client, ec), answer);
  EXPECT_EQ(ec, net::error::eof);

  auto stored = store_->flow_by_id("local-1");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const model::Flow& flow = **stored;
  EXPECT_EQ(flow.status, 403);
  EXPECT_EQ(flow.duration_ms, 7u);
  EXPECT_EQ(flow.response_size, answer.size());
  EXPECT_EQ(flow.response_headers, (model::HeaderList{{"Content-Type", "text/plain"},
                                                      {"Content-Length", "17"},
                                                      {"Connection", "close"}}));
  EXPECT_EQ(flow.response_body, "Blocked by Brelvo");
  EXPECT_EQ(flow.response_body_base64, "");
  EXPECT_EQ(flow.request_size, 40u);
  EXPECT_EQ(flow.request_body, "");
  EXPECT_FALSE(flow.timing.has_value());
}

TEST_F(LocalAnswer, RefusalsAreWrittenWholeAndRecorded) {
  struct Case {
    int status;
    const char* text;
    std::string want;  // the bytes the client reads
  };
  const Case cases[] = {
      {508, "loop",
       "HTTP/1.1 508 Loop Detected\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Connection: close\r\n\r\nloop"},
      {431, "too big",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
       "Content-Length: 7\r\nConnection: close\r\n\r\ntoo big"},
      {400, "",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SocketPair pair(io);
    model::Flow flow = request_flow();
    flow.id = "refused-" + std::to_string(c.status);
    const std::string error = run(io, refuse_exchange(pair.server, flow, c.status, "category",
                                                      c.text, store_, base::MonoClock::now()));
    EXPECT_EQ(error, std::string("category: ") + c.text);
    pair.server.close();
    boost::system::error_code ec;
    EXPECT_EQ(read_all(pair.client, ec), c.want);
    auto stored = store_->flow_by_id(flow.id);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_EQ((*stored)->status, c.status);
    EXPECT_EQ((*stored)->response_size, c.want.size());
    EXPECT_EQ((*stored)->response_body, c.text);
    EXPECT_EQ((*stored)->error, error);
  }
}

TEST_F(LocalAnswer, OverTls) {
  TlsPair tls(io);
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
  auto written = run(io, answer_locally(*tls.server, request_flow(),
                                        http::answer(200, "OK", {}, "hi"), *store_, 0));
  ASSERT_TRUE(written.ok()) << written.error();
  std::string got(answer.size(), '\0');
  net::read(*tls.client, net::buffer(got));
  EXPECT_EQ(got, answer);
  auto stored = store_->flow_by_id("local-1");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->status, 200);
}

TEST_F(LocalAnswer, ClientGoneMeansNoFlow) {
  SocketPair pair(io);
  force_reset(pair.client);
  pair.client.close();
  // Big enough that the reset is met while writing.
  http::Response answer = http::answer(200, "OK", {}, std::string(8 << 20, 'x'));
  auto written =
      run(io, answer_locally(pair.server, request_flow(), std::move(answer), *store_, 0));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
  auto stored = store_->flow_by_id("local-1");
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->has_value());
}

TEST(FillStatic, TakesTheAnswerValue) {
  struct Case {
    const char* name;
    http::Response answer;
    model::HeaderList headers;
    std::string body;
    std::string base64;
  };
  http::Response binary = http::answer(200, "OK", {{"Content-Type", "image/png"}}, "\x89PNG\xff");
  http::Response chunked;
  chunked.head.status = 200;
  chunked.head.fields = {{"Transfer-Encoding", "chunked"}};
  chunked.head.framing.kind = http::Framing::Kind::Chunked;
  chunked.body = "ok";
  http::Response lossy;
  lossy.head.status = 418;
  lossy.head.fields = {{"X", "a\xff"}, {"Y", "2"}};
  const Case cases[] = {
      {"binary body goes base64",
       binary,
       {{"Content-Type", "image/png"}, {"Content-Length", "5"}, {"Connection", "close"}},
       "",
       "iVBOR/8="},
      {"chunked answer stored as its data", chunked, {{"Transfer-Encoding", "chunked"}}, "ok", ""},
      {"field bytes shown as lossy text", lossy, {{"X", "a\xEF\xBF\xBD"}, {"Y", "2"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Flow flow;
    flow.request_body = "kept";
    flow.response_body = "old";
    fill_static(flow, c.answer, 12, 99);
    EXPECT_EQ(flow.status, c.answer.head.status);
    EXPECT_EQ(flow.duration_ms, 12u);
    EXPECT_EQ(flow.response_size, 99u);
    EXPECT_EQ(flow.response_headers, c.headers);
    EXPECT_EQ(flow.response_body, c.body);
    EXPECT_EQ(flow.response_body_base64, c.base64);
    EXPECT_EQ(flow.request_body, "kept");
  }
}

TEST(ForceReset, ClientSeesAResetAndNoBytes) {
  net::io_context io;
  SocketPair pair(io);
  force_reset(pair.server);
  pair.server.close();
  boost::system::error_code ec;
  std::string got = read_all(pair.client, ec);
  EXPECT_EQ(got, "");
  EXPECT_EQ(ec, net::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace brelvo::proxy
