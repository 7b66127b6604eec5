// The update changelog fetched from a loopback server: the document's shape,
// error statuses, redirects, the size limit and the scheme rule.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/web/changelog.h"
#include "support/coroutine.h"
#include "support/scoped_env.h"
#include "web_test_server.h"

namespace brelvo::app::changelog {
namespace {

using testing::ScopedEnv;
using testing::WebTestServer;

constexpr std::string_view kPath = "/downloads/changelog.json";

Result<nlohmann::json> fetch_from(const std::string& url) {
  WebSettings web;
  web.changelog_url = url;
  boost::asio::io_context io;
  return testing::run_await(io, fetch(web));
}

TEST(Changelog, ReturnsTheDocument) {
  WebTestServer server([](const WebTestServer::Request& request) {
    if (request.target() != kPath) return WebTestServer::answer(404, "");
    return WebTestServer::answer(200, R"({"0.1.48":"Faster search","0.1.47":""})");
  });
  auto document = fetch_from(server.url());
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document, nlohmann::json({{"0.1.48", "Faster search"}, {"0.1.47", ""}}));
}

TEST(Changelog, LeavesOutEntriesThatAreNotTexts) {
  WebTestServer server([](const WebTestServer::Request&) {
    return WebTestServer::answer(
        200, R"({"0.1.48":"Faster search","count":3,"0.1.47":null,"0.1.46":{"notes":"x"},)"
             R"("0.1.45":["a"],"0.1.44":true,"0.1.43":"Fewer surprises"})");
  });
  auto document = fetch_from(server.url());
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document,
            nlohmann::json({{"0.1.48", "Faster search"}, {"0.1.43", "Fewer surprises"}}));
}

TEST(Changelog, RefusesBadAnswers) {
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::string error;  // "{url}" stands for the document's URL
  };
  const Case cases[] = {
      {"an array", 200, R"(["notes"])", "error decoding response body: expected a JSON object"},
      {"not JSON", 200, "notes",
       "error decoding response body: parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal; last read: 'no'"},
      {"not found", 404, "{}", "HTTP status client error (404 Not Found) for url ({url})"},
      {"server error", 503, "{}",
       "HTTP status server error (503 Service Unavailable) for url ({url})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebTestServer server(
        [&c](const WebTestServer::Request&) { return WebTestServer::answer(c.status, c.body); });
    auto document = fetch_from(server.url());
    ASSERT_FALSE(document.ok());
    std::string want = c.error;
    if (auto at = want.find("{url}"); at != std::string::npos) {
      want.replace(at, 5, server.url() + std::string(kPath));
    }
    EXPECT_EQ(document.error(), want);
  }
}

TEST(Changelog, FollowsUpToFiveRedirects) {
  // /r/N redirects to /r/N-1; /r/0 is the document.
  WebTestServer server([](const WebTestServer::Request& request) {
    const std::string target(request.target());
    if (target == kPath) return WebTestServer::answer(302, "", "/r/5");
    if (target == "/r/1") return WebTestServer::answer(200, R"({"a":"b"})");
    const int n = std::stoi(target.substr(3));
    return WebTestServer::answer(301, "", "/r/" + std::to_string(n - 1));
  });
  auto document = fetch_from(server.url());
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document, nlohmann::json({{"a", "b"}}));
  EXPECT_EQ(server.received().size(), 6u);
}

TEST(Changelog, StopsARedirectLoop) {
  WebTestServer server([](const WebTestServer::Request&) {
    return WebTestServer::answer(307, "", std::string(kPath));
  });
  auto document = fetch_from(server.url());
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error(), "Number of redirects hit maximum amount for url (" + server.url() +
                                  std::string(kPath) + ")");
  EXPECT_EQ(server.received().size(), 6u);
}

TEST(Changelog, RefusesARedirectToPlainHttpOutside) {
  WebTestServer server([](const WebTestServer::Request&) {
    return WebTestServer::answer(302, "", "http://192.0.2.1/downloads/changelog.json");
  });
  auto document = fetch_from(server.url());
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error(),
            "URL not allowed: http://192.0.2.1/downloads/changelog.json (https only, or http to a "
            "loopback address)");
}

TEST(Changelog, RefusesABodyOverOneMebibyte) {
  // With a length announced, and chunked so that only the count of received
  // bytes can stop it.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    WebTestServer server([chunked](const WebTestServer::Request&) {
      auto response =
          WebTestServer::answer(200, "{\"a\":\"" + std::string(1024 * 1024, 'x') + "\"}");
      if (chunked) response.chunked(true);
      return response;
    });
    auto document = fetch_from(server.url());
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error(), "Response body larger than 1048576 bytes for url (" + server.url() +
                                    std::string(kPath) + ")");
  }
}

TEST(Changelog, RefusesUrlsOutsideTheSchemeRule) {
  const std::string cases[] = {"http://192.0.2.1", "ftp://127.0.0.1", "http://127.evil.example"};
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    auto document = fetch_from(url);
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error(), "URL not allowed: " + url + std::string(kPath) +
                                    " (https only, or http to a loopback address)");
  }
}

TEST(Changelog, ReachesLoopbackStraightAndOtherHostsThroughTheProxy) {
  // The environment names a proxy (as it does while the system proxy points
  // at this program's own listener): loopback never goes through it.
  WebTestServer proxy(
      [](const WebTestServer::Request&) { return WebTestServer::answer(403, "no tunnel"); });
  ScopedEnv http_proxy("http_proxy", proxy.url());
  ScopedEnv https_proxy("https_proxy", proxy.url());
  ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy.url());
  ScopedEnv all_proxy("ALL_PROXY", proxy.url());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  WebTestServer server(
      [](const WebTestServer::Request&) { return WebTestServer::answer(200, R"({"a":"b"})"); });
  auto document = fetch_from(server.url());
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document, nlohmann::json({{"a", "b"}}));
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_TRUE(proxy.received().empty());

  // Any other host still goes through the proxy, as before.
  auto outside = fetch_from("https://changelog.example");
  ASSERT_FALSE(outside.ok());
  const auto asked = proxy.received();
  ASSERT_EQ(asked.size(), 1u) << outside.error();
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_EQ(asked[0].target, "changelog.example:443");
}

TEST(Changelog, NeedsAUrl) {
  auto document = fetch_from("");
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error(), "Update changelog is not configured");
}

}  // namespace
}  // namespace brelvo::app::changelog
