// Usage analytics: the checks and the allow-list of the capture payload, and
// the capture request against a loopback server.
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/web/telemetry.h"
#include "support/coroutine.h"
#include "web_test_server.h"

namespace brelvo::app::telemetry {
namespace {

using nlohmann::json;

constexpr std::string_view kId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

struct IdentityCase {
  std::string name;
  std::string key;
  std::string id;
  std::string event;
  std::string error;  // empty: accepted
};

TEST(TelemetryPayload, ChecksKeyIdAndEventInOrder) {
  const std::string id(kId);
  const IdentityCase cases[] = {
      {"key of 256 bytes", std::string(256, 'k'), id, "app_started", ""},
      {"key of 257 bytes", std::string(257, 'k'), id, "app_started",
       "Invalid telemetry project key"},
      {"blank key", "   ", id, "app_started", "Invalid telemetry project key"},
      {"key of Unicode spaces", "\xE3\x80\x80\t\xC2\xA0", id, "app_started",
       "Invalid telemetry project key"},
      {"empty key", "", id, "app_started", "Invalid telemetry project key"},
      {"key checked before id", "", "nope", "nope", "Invalid telemetry project key"},
      {"upper-case id", "k", "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "feature_used", ""},
      {"32-digit id", "k", "3f2504e04f8911d39a0c0305e82c3301", "client_error", ""},
      {"braced id", "k", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", "app_started", ""},
      {"urn id", "k", "urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "app_started", ""},
      {"id with trailing space", "k", id + " ", "app_started", "Invalid anonymous telemetry id"},
      {"id with leading space", "k", " " + id, "app_started", "Invalid anonymous telemetry id"},
      {"id with a bad digit", "k", "3f2504e0-4f89-11d3-9a0c-0305e82c330g", "app_started",
       "Invalid anonymous telemetry id"},
      {"id with misplaced hyphen", "k", "3f2504e04-f89-11d3-9a0c-0305e82c3301", "app_started",
       "Invalid anonymous telemetry id"},
      {"id checked before event", "k", "", "nope", "Invalid anonymous telemetry id"},
      {"unsupported event", "k", id, "App_started", "Unsupported telemetry event"},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = event_payload(c.key, c.id, c.event, json::object());
    if (c.error.empty()) {
      ASSERT_TRUE(payload.ok()) << payload.error();
      EXPECT_EQ((*payload)["api_key"], c.key);
      EXPECT_EQ((*payload)["distinct_id"], c.id);
      EXPECT_EQ((*payload)["event"], c.event);
    } else {
      ASSERT_FALSE(payload.ok());
      EXPECT_EQ(payload.error(), c.error);
    }
  }
}

TEST(TelemetryPayload, KeyWithSurroundingSpacesIsSentUnchanged) {
  auto payload = event_payload("  key  ", kId, "app_started", json::object());
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->dump(),
            R"({"api_key":"  key  ","distinct_id":")" + std::string(kId) +
                R"(","event":"app_started","properties":{"$process_person_profile":false}})");
}

struct PropertyCase {
  std::string name;
  std::string properties;  // JSON text as the page sends it
  std::string want;        // the properties sent, compact
};

TEST(TelemetryPayload, KeepsOnlyAllowedProperties) {
  const std::string long_message(300, 'm');
  std::string multibyte;
  for (int i = 0; i < 180; ++i) multibyte += "\xC3\xA9";  // é
  const PropertyCase cases[] = {
      {"empty", "{}", R"({"$process_person_profile":false})"},
      {"page text and count 3 kept, tab key dropped", R"({"page":"flows","count":3,"\t":"x"})",
       R"({"$process_person_profile":false,"count":3,"page":"flows"})"},
      {"negative count", R"({"count":-1})", R"({"$process_person_profile":false})"},
      {"fractional count", R"({"count":2.5})", R"({"$process_person_profile":false})"},
      {"count with exponent", R"({"count":3e0})", R"({"$process_person_profile":false})"},
      {"count as text", R"({"count":"3"})", R"({"$process_person_profile":false})"},
      {"page as a number", R"({"page":7})", R"({"$process_person_profile":false})"},
      {"unknown key", R"({"user":"x"})", R"({"$process_person_profile":false})"},
      {"profile flag from the page", R"({"$process_person_profile":true})",
       R"({"$process_person_profile":false})"},
      {"every text key",
       R"({"entry":"a","result":"b","source":"c","feature":"d","message":"e","app_version":"f"})",
       R"({"$process_person_profile":false,"app_version":"f","entry":"a","feature":"d","message":"e","result":"b","source":"c"})"},
      {"largest count", R"({"count":18446744073709551615})",
       R"({"$process_person_profile":false,"count":18446744073709551615})"},
      {"count past 64 bits", R"({"count":18446744073709551616})",
       R"({"$process_person_profile":false})"},
      {"message of 300 characters", R"({"message":")" + long_message + R"("})",
       R"({"$process_person_profile":false,"message":")" + long_message.substr(0, 180) + R"("})"},
      {"180 multi-byte characters", R"({"message":")" + multibyte + R"("})",
       R"({"$process_person_profile":false,"message":")" + multibyte + R"("})"},
      {"181 multi-byte characters", R"({"message":")" + multibyte + "x" + R"("})",
       R"({"$process_person_profile":false,"message":")" + multibyte + R"("})"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = event_payload("key", kId, "feature_used", json::parse(c.properties));
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ((*payload)["properties"].dump(), c.want);
  }
}

using testing::WebTestServer;

TEST(TelemetrySend, PostsThePayloadAndTakesA2xxAsSuccess) {
  WebTestServer server(
      [](const WebTestServer::Request&) { return WebTestServer::answer(204, ""); });
  WebSettings web;
  web.analytics_url = server.url() + "/";
  // Over 1 KiB, where a client might first wait for "100 Continue".
  std::string wide;
  for (int i = 0; i < 180; ++i) wide += "\xE6\xBC\xA2";
  const json properties = {{"page", "flows"}, {"message", wide}, {"feature", wide}};
  boost::asio::io_context io;
  auto sent =
      testing::run_await(io, send_event(web, "key", std::string(kId), "app_started", properties));
  ASSERT_TRUE(sent.ok()) << sent.error();

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/i/v0/e/");
  EXPECT_EQ(received[0].content_type, "application/json");
  auto want = event_payload("key", kId, "app_started", properties);
  ASSERT_TRUE(want.ok());
  EXPECT_GT(want->dump().size(), 1024u);
  EXPECT_EQ(received[0].body, want->dump());
}

TEST(TelemetrySend, AStatusOutside2xxFailsWithoutFollowingRedirects) {
  struct Case {
    unsigned status;
    std::string error;
  };
  const Case cases[] = {
      {301, "Telemetry ingestion returned 301 Moved Permanently"},
      {400, "Telemetry ingestion returned 400 Bad Request"},
      {599, "Telemetry ingestion returned 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    WebTestServer server([&c](const WebTestServer::Request&) {
      return WebTestServer::answer(c.status, "a body nobody reads", "/elsewhere");
    });
    WebSettings web;
    web.analytics_url = server.url();
    boost::asio::io_context io;
    auto sent = testing::run_await(
        io, send_event(web, "key", std::string(kId), "client_error", json::object()));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.error);
    EXPECT_EQ(server.received().size(), 1u);
  }
}

TEST(TelemetrySend, ChecksButSendsNothingWithoutAnAnalyticsUrl) {
  WebSettings web;
  boost::asio::io_context io;
  auto sent = testing::run_await(
      io, send_event(web, "key", std::string(kId), "app_started", json::object()));
  EXPECT_TRUE(sent.ok()) << sent.error();
  auto refused = testing::run_await(
      io, send_event(web, "key", std::string(kId), "app_opened", json::object()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unsupported telemetry event");
}

TEST(TelemetrySend, RefusesPlainHttpToAnOutsideHost) {
  WebSettings web;
  web.analytics_url = "http://192.0.2.1";
  boost::asio::io_context io;
  auto sent = testing::run_await(
      io, send_event(web, "key", std::string(kId), "app_started", json::object()));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(
      sent.error(),
      "URL not allowed: http://192.0.2.1/i/v0/e/ (https only, or http to a loopback address)");
}

}  // namespace
}  // namespace brelvo::app::telemetry
