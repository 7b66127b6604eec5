#include "system_proxy/legacy_snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvo::system_proxy {
namespace {

// One service with every key, in the order an earlier edition may write.
const std::string kService =
    R"({"name":"Wi-Fi","web":{"server":"10.0.0.1","port":8080,"enabled":true},)"
    R"("secure_web":{"port":0,"enabled":false,"server":""},"bypass_domains":["*.local","169.254/16"]})";

TEST(LegacySnapshot, ReadsTheRecordAndWritesItBackInKeyOrder) {
  const std::string text = R"({"note":"ignored","services":[)" + kService + R"(]})";
  auto snapshot = parse_legacy_snapshot(text);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  ASSERT_EQ(snapshot->services.size(), 1u);
  EXPECT_EQ(snapshot->services[0].web.port, 8080);
  EXPECT_EQ(legacy_snapshot_json(snapshot.value()).dump(),
            R"({"services":[{"bypass_domains":["*.local","169.254/16"],"name":"Wi-Fi",)"
            R"("secure_web":{"enabled":false,"port":0,"server":""},)"
            R"("web":{"enabled":true,"port":8080,"server":"10.0.0.1"}}]})");
}

TEST(LegacySnapshot, RefusesWhatIsNotTheRecord) {
  struct Case {
    std::string text;
    std::string error;  // a part of the reader's text
  };
  const Case cases[] = {
      {"{}", "missing field `services` in struct LegacySnapshot"},
      {"[]", "expected struct LegacySnapshot"},
      {R"({"services":[{"name":"Wi-Fi"}]})", "missing field `web` in struct LegacyService"},
      {R"({"services":[7]})", "expected struct LegacyService"},
      {R"({"services":[)" + kService + R"(],"services":[]})", "duplicate field `services`"},
      {R"({"services":[{"name":"a","name":"b"}]})", "duplicate field `name`"},
      {R"({"services":[{"name":"a","web":{"enabled":true,"server":"s","port":65536}}]})",
       "expected an unsigned 16-bit number for field `port` in struct LegacyProxy"},
      {R"({"services":[{"name":"a","web":{"enabled":true,"server":"s","port":-1}}]})",
       "expected an unsigned 16-bit number"},
      {R"({"services":[{"name":"a","web":{"enabled":1,"server":"s","port":1}}]})",
       "expected a boolean for field `enabled` in struct LegacyProxy"},
      {R"({"services":[{"name":"a","web":{"enabled":true,"port":1}}]})",
       "missing field `server` in struct LegacyProxy"},
      {R"({"services":)", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto snapshot = parse_legacy_snapshot(c.text);
    ASSERT_FALSE(snapshot.ok());
    EXPECT_NE(snapshot.error().find(c.error), std::string::npos) << snapshot.error();
  }
}

}  // namespace
}  // namespace brelvo::system_proxy
