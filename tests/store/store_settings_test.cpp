// Rules, WebSocket messages and settings: order, limits, the in-memory
// answers and what a failing write leaves behind.
#include "store_test_support.h"

namespace brelvo::store::testing {
namespace {

using model::NoCachingConfig;
using model::NoCachingMode;

TEST_F(StoreTest, RulesComeInLastSavedOrder) {
  Store& store = open();
  for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(store.save_rule(make_rule(id)).ok());
  auto changed = make_rule("A");
  changed.enabled = false;
  ASSERT_TRUE(store.save_rule(changed).ok());

  auto rules = store.rules();
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ(rules.value()[0], make_rule("B"));
  EXPECT_EQ(rules.value()[1], make_rule("C"));
  EXPECT_EQ(rules.value()[2], changed);

  ASSERT_TRUE(store.delete_rule("B").ok());
  ASSERT_TRUE(store.delete_rule("not-stored").ok());
  {
    RawDb db(db_path());
    db.exec("INSERT INTO rules VALUES('bad', '[1,2]')");
  }
  rules = store.rules();
  ASSERT_TRUE(rules.ok()) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ(rules.value()[0].id, "C");
}

TEST_F(StoreTest, MessagesListOldestFirstUpTo5000) {
  Store& store = open();
  ASSERT_TRUE(store.add_websocket_message(make_message("late", "f", 50)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("same-1", "f", 10)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("same-2", "f", 10)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("elsewhere", "g", 1)).ok());
  auto listed = store.websocket_messages("f");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(listed.value()[0], make_message("same-1", "f", 10));
  EXPECT_EQ(listed.value()[1].id, "same-2");
  EXPECT_EQ(listed.value()[2].id, "late");

  // 6000 messages of one flow, stored newest first: the 5000 oldest list.
  {
    RawDb db(db_path());
    db.exec("BEGIN");
    for (int i = 5999; i >= 0; --i) {
      auto message = make_message("bulk" + std::to_string(i), "bulk", 1000 + i);
      std::string json;
      message.serialize(json);
      db.run("INSERT INTO websocket_messages VALUES(?1,?2,?3,?4)",
             {message.id, message.flow_id, json, std::to_string(message.started_at)});
    }
    db.exec("INSERT INTO websocket_messages VALUES('broken','bulk','{',0)");
    db.exec("COMMIT");
  }
  auto bulk = store.websocket_messages("bulk");
  ASSERT_TRUE(bulk.ok()) << bulk.error();
  ASSERT_EQ(bulk->size(), 4999u);  // the broken row took one of the 5000 places
  EXPECT_EQ(bulk->front().id, "bulk0");
  EXPECT_EQ(bulk->back().id, "bulk4998");
}

TEST_F(StoreTest, PassthroughMatchesWholeNamesIgnoringAsciiCase) {
  Store& store = open();
  ASSERT_TRUE(store.set_passthrough(true, {"bank.example", "Straße.test"}).ok());
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"bank.example", true},   {"BANK.Example", true},  {"www.bank.example", false},
      {"bank.example.", false}, {"bank", false},         {"", false},
      {"STRAßE.TEST", true},    {"STRASSE.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(store.passthrough_for(c.host), c.want);
  }
  EXPECT_TRUE(store.passthrough_enabled());

  ASSERT_TRUE(store.set_passthrough(false, {"bank.example"}).ok());
  EXPECT_FALSE(store.passthrough_for("bank.example"));
  EXPECT_EQ(store.passthrough_domains(), std::vector<std::string>{"bank.example"});
}

TEST_F(StoreTest, NoCachingCoversHostsByMode) {
  Store& store = open();
  struct Case {
    const char* name;
    NoCachingConfig config;
    std::vector<std::pair<const char*, bool>> hosts;
  };
  const Case cases[] = {
      {"all, empty list", {true, NoCachingMode::All, {}}, {{"any.test", true}, {"", true}}},
      {"only, empty list", {true, NoCachingMode::Only, {}}, {{"any.test", false}}},
      {"only, listed",
       {true, NoCachingMode::Only, {"api.test"}},
       {{"API.test", true}, {"v1.api.test", false}}},
      {"disabled", {false, NoCachingMode::All, {"api.test"}}, {{"api.test", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.set_no_caching_config(c.config).ok());
    EXPECT_EQ(store.no_caching_config(), c.config);
    for (const auto& [host, want] : c.hosts) {
      SCOPED_TRACE(host);
      EXPECT_EQ(store.no_caching_for(host), want);
    }
  }
}

TEST_F(StoreTest, SettingsRoundTripThroughTheirRows) {
  Store& store = open();
  EXPECT_EQ(store.auto_system_proxy_preference(), std::nullopt);
  ASSERT_TRUE(store.set_auto_system_proxy(false).ok());
  EXPECT_EQ(store.auto_system_proxy_preference(), false);
  ASSERT_TRUE(store.set_auto_system_proxy(true).ok());
  EXPECT_EQ(store.auto_system_proxy_preference(), true);

  ASSERT_TRUE(store.set_passthrough(true, {"a.test", "quote\"d", "a.test"}).ok());
  const NoCachingConfig no_caching{true, NoCachingMode::Only, {"x.test", "ünï.test"}};
  ASSERT_TRUE(store.set_no_caching_config(no_caching).ok());

  RawDb db(db_path());
  EXPECT_EQ(db.column("SELECT key || '=' || value FROM settings ORDER BY key"),
            (std::vector<std::string>{
                "auto_system_proxy=true",
                "no_caching=true",
                "no_caching_domains=[\"x.test\",\"ünï.test\"]",
                "no_caching_only=true",
                "passthrough_domains=[\"a.test\",\"quote\\\"d\",\"a.test\"]",
                "passthrough_enabled=true",
            }));

  Store& reopened = open();
  EXPECT_TRUE(reopened.passthrough_enabled());
  EXPECT_EQ(reopened.passthrough_domains(),
            (std::vector<std::string>{"a.test", "quote\"d", "a.test"}));
  EXPECT_EQ(reopened.no_caching_config(), no_caching);
  EXPECT_EQ(reopened.auto_system_proxy_preference(), true);

  // Any stored text other than "true" reads as false; another type as none.
  db.exec("UPDATE settings SET value='True' WHERE key='auto_system_proxy'");
  EXPECT_EQ(reopened.auto_system_proxy_preference(), false);
  db.exec("UPDATE settings SET value=x'74727565' WHERE key='auto_system_proxy'");
  EXPECT_EQ(reopened.auto_system_proxy_preference(), std::nullopt);
}

TEST_F(StoreTest, FailedSettingsWriteLeavesEarlierRowsAndMemoryAlone) {
  Store& store = open();
  ASSERT_TRUE(store.set_passthrough(false, {"old.test"}).ok());
  ASSERT_TRUE(store.set_no_caching_config({false, NoCachingMode::All, {"old.test"}}).ok());
  {
    RawDb db(db_path());
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key IN "
        "('passthrough_domains','no_caching_domains') BEGIN SELECT RAISE(ABORT, 'no lists'); END");
  }
  auto passthrough = store.set_passthrough(true, {"new.test"});
  ASSERT_FALSE(passthrough.ok());
  EXPECT_EQ(passthrough.error(), "no lists");
  EXPECT_FALSE(store.passthrough_enabled());
  EXPECT_EQ(store.passthrough_domains(), std::vector<std::string>{"old.test"});
  EXPECT_FALSE(store.passthrough_for("new.test"));

  auto no_caching = store.set_no_caching_config({true, NoCachingMode::Only, {"new.test"}});
  ASSERT_FALSE(no_caching.ok());
  EXPECT_EQ(no_caching.error(), "no lists");
  EXPECT_EQ(store.no_caching_config(), (NoCachingConfig{false, NoCachingMode::All, {"old.test"}}));

  // The flag rows written before the failure are on disk: the next start has them.
  Store& reopened = open();
  EXPECT_TRUE(reopened.passthrough_enabled());
  EXPECT_EQ(reopened.passthrough_domains(), std::vector<std::string>{"old.test"});
  EXPECT_EQ(reopened.no_caching_config(),
            (NoCachingConfig{true, NoCachingMode::Only, {"old.test"}}));
}

}  // namespace
}  // namespace brelvo::store::testing
