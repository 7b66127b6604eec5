// The answers of the rules that answer locally, byte for byte, with a real
// store and real files in a temporary directory.
#include "proxy/exchange/rule_answer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "store/store.h"
#include "support/coroutine.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace brelvo::proxy {
namespace {

using Action = rules::DecisionAction;

// The answer as written to the client.
std::optional<std::string> bytes_of(const RuleAnswer& answer) {
  if (!answer.response) return std::nullopt;
  return http::to_bytes(*answer.response).value();
}

class RuleAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.open(); }

  RuleAnswer answer(Action action, std::string path = "/page.txt") {
    rules::Evaluation evaluation;
    evaluation.decision.action = std::move(action);
    request_.path = std::move(path);
    boost::asio::io_context io;
    return ::brelvo::testing::run_await(io, answer_for(evaluation, request_, *store_.store_));
  }

  http::RequestMeta request_ = [] {
    http::RequestMeta meta;
    meta.method = "GET";
    meta.scheme = "http";
    meta.host = "example.test";
    meta.port = 80;
    return meta;
  }();
  ::brelvo::testing::TempStore store_;
  ::brelvo::testing::TempDir files_;
};

TEST_F(RuleAnswerTest, AnswersEachLocalActionWithItsBytesAndError) {
  // (The stream is closed at the end of the statement.)
  std::ofstream(files_.path() / "page.txt") << "from disk";
  const std::string site = files_.path().string();
  const std::string missing = "Map Local found no file for /missing under " + site;
  struct Case {
    const char* name;
    Action action;
    std::string path;
    std::optional<std::string> bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"block", Action::Block{}, "/page.txt",
       "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
       "Connection: close\r\n\r\nBlocked by Brelvo",
       std::nullopt},
      {"map local", Action::MapLocal{site}, "/page.txt",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
       "Connection: close\r\n\r\nfrom disk",
       std::nullopt},
      {"map local, no file", Action::MapLocal{site}, "/missing",
       "HTTP/1.1 404 Error\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(missing.size() + 24) + "\r\nConnection: close\r\n\r\n" +
           "Brelvo Map Local error: " + missing,
       missing},
      {"mock", Action::Mock{rules::MockConfig{201, {{"X-Mock", "1"}}, "made", 0, false}}, "/",
       "HTTP/1.1 201 Created\r\nContent-Type: text/plain; charset=utf-8\r\nX-Mock: 1\r\n"
       "Content-Length: 4\r\nConnection: close\r\n\r\nmade",
       std::nullopt},
      {"reply from an unknown flow",
       Action::ReplyFromFlow{rules::ReplyFromFlowConfig{"nope", true}}, "/",
       "HTTP/1.1 500 Error\r\nContent-Type: text/plain\r\nContent-Length: 51\r\n"
       "Connection: close\r\n\r\nBrelvo Reply from flow error: flow \"nope\" not found",
       "flow \"nope\" not found"},
      {"disconnect", Action::Disconnect{}, "/", std::nullopt, std::nullopt},
      {"pass", Action::Pass{}, "/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleAnswer got = answer(c.action, c.path);
    EXPECT_EQ(bytes_of(got), c.bytes);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST_F(RuleAnswerTest, RepliesWithARecordedFlowAndNamesIt) {
  model::Flow flow;
  flow.id = "recorded-1";
  flow.method = "GET";
  flow.scheme = "http";
  flow.host = "example.test";
  flow.port = 80;
  flow.path = "/";
  flow.started_at = 1000;
  flow.status = 200;
  flow.response_headers = {{"X-Kept", "1"}};
  flow.response_body = "kept";
  ASSERT_TRUE(store_.store_->add_flow(flow).ok());

  const RuleAnswer got =
      answer(Action::ReplyFromFlow{rules::ReplyFromFlowConfig{" recorded-1 ", false}});
  EXPECT_EQ(bytes_of(got),
            "HTTP/1.1 200 OK\r\nX-Kept: 1\r\nContent-Length: 4\r\nConnection: "
            "close\r\n\r\nkept");
  EXPECT_EQ(got.error, "Answered from historical flow recorded-1");
}

}  // namespace
}  // namespace brelvo::proxy
