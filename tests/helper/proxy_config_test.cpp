// The pure rules: ports, what an enable writes, which groups a restore puts back.
#include <gtest/gtest.h>

#include "helper/proxy_config.h"

namespace brelvo::helper {
namespace {

using nlohmann::json;

TEST(RequestPort, OnlyIntegralNumbersFrom1To65535) {
  const std::pair<json, std::optional<std::uint16_t>> cases[] = {
      {1, 1},
      {65535, 65535},
      {8080, 8080},
      {0, std::nullopt},
      {65536, std::nullopt},
      {-1, std::nullopt},
      {8080.0, std::nullopt},
      {8080.5, std::nullopt},
      {true, std::nullopt},
      {"8080", std::nullopt},
      {nullptr, std::nullopt},
      {json::array({8080}), std::nullopt},
      {json(std::uint64_t{1} << 63), std::nullopt},
  };
  for (const auto& [port, want] : cases) {
    SCOPED_TRACE(port.dump());
    EXPECT_EQ(request_port(json{{"port", port}}), want);
  }
  EXPECT_EQ(request_port(json::object()), std::nullopt);
  EXPECT_EQ(request_port(json::array()), std::nullopt);
}

TEST(AppliedConfig, SetsNineEntriesOverWhatWasFoundAndWritesTheIntegerPort) {
  const json found{{"SOCKSProxy", "s"}, {"ExceptionsList", {"mine"}}, {"HTTPPort", "x"}};
  const json got = applied_config(found, 9090);
  EXPECT_EQ(got, (json{{"SOCKSProxy", "s"},
                       {"HTTPEnable", 1},
                       {"HTTPProxy", "127.0.0.1"},
                       {"HTTPPort", 9090},
                       {"HTTPSEnable", 1},
                       {"HTTPSProxy", "127.0.0.1"},
                       {"HTTPSPort", 9090},
                       {"ExceptionsList", {"localhost", "127.0.0.1", "::1", "<local>"}},
                       {"ProxyAutoConfigEnable", 0},
                       {"ProxyAutoDiscoveryEnable", 0}}));
  EXPECT_EQ(got.dump().find("9090.0"), std::string::npos);
}

TEST(RestoredConfig, GroupsMatchIndependently) {
  const json before{
      {"HTTPEnable", 1}, {"HTTPProxy", "corp"}, {"HTTPPort", 3128}, {"ProxyAutoConfigEnable", 1}};
  const json applied = applied_config(before, 8080);
  struct Case {
    const char* what;
    json current;
    json want;
  };
  json user_port = applied;
  user_port["HTTPPort"] = 1;
  json port_as_float = applied;
  port_as_float["HTTPPort"] = 8080.0;  // numbers match by value
  json everything_changed = json{{"HTTPEnable", 0},
                                 {"HTTPSEnable", 0},
                                 {"ExceptionsList", json::array()},
                                 {"ProxyAutoConfigEnable", 1},
                                 {"ProxyAutoDiscoveryEnable", 1}};
  json missing_key = applied;
  missing_key.erase("ProxyAutoDiscoveryEnable");  // absent never matches present
  const Case cases[] = {
      {"all as applied", applied, before},
      {"user changed the HTTP port", user_port,
       json{{"HTTPEnable", 1},
            {"HTTPProxy", "127.0.0.1"},
            {"HTTPPort", 1},
            {"ProxyAutoConfigEnable", 1}}},
      {"float equal to the port", port_as_float, before},
      {"everything changed", everything_changed, everything_changed},
      {"absent against present", missing_key,
       json{{"HTTPEnable", 1},
            {"HTTPProxy", "corp"},
            {"HTTPPort", 3128},
            {"ProxyAutoConfigEnable", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(restored_config(c.current, before, applied), c.want);
  }
}

}  // namespace
}  // namespace brelvo::helper
