// Auxiliary windows, the menu language, native appearance and menu choices,
// through a real interface server with pages connected.
#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include "command_harness.h"

namespace brelvo::testing {
namespace {

using boost::beast::http::verb;
using nlohmann::json;

json windows_of(CommandHarness& harness) {
  auto response = harness.page().http(verb::get, "/__brelvo/windows");
  EXPECT_EQ(response.result_int(), 200);
  return json::parse(response.body());
}

json record_of(CommandHarness& harness, const std::string& label) {
  auto record = harness.shell().window(label);
  return record ? record->to_json() : json();
}

TEST(WindowCommands, AuxiliaryWindowsOpenAndTheUpdaterIsToldToCheck) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("open_aux_window", {{"label", "main"}}).text, "Unknown auxiliary window");
  EXPECT_EQ(harness.call("open_aux_window", {{"label", "Settings"}}).text,
            "Unknown auxiliary window");

  ASSERT_TRUE(harness.call("open_aux_window", {{"label", "settings"}}).ok);
  EXPECT_EQ(record_of(harness, "settings")["visible"], true);
  EXPECT_EQ(record_of(harness, "settings")["focused"], true);
  EXPECT_EQ(record_of(harness, "main")["focused"], false);
  EXPECT_FALSE(harness.page().event_arrives("app-menu-select", std::chrono::milliseconds(100)));

  ASSERT_TRUE(harness.call("open_aux_window", {{"label", "updater"}}).ok);
  EXPECT_EQ(record_of(harness, "updater")["visible"], true);
  EXPECT_EQ(harness.page().next_event("app-menu-select"), "check-for-updates");
  // The updater's page, connecting just after, still gets it.
  auto updater = ShellClient::open(harness.shell().port(), harness.shell().token(), "updater");
  EXPECT_EQ(updater->next_event("app-menu-select"), "check-for-updates");
}

TEST(WindowCommands, TheMenuLanguageFollowsTheLocale) {
  CommandHarness harness;
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {{"zh-CN", "zh-CN"}, {"en", "en"}, {"ZH-cn", "zh-CN"},
                        {"zh-cn-x", "en"},  {"zh", "en"}, {"zh-TW", "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(harness.call("set_application_language", {{"locale", c.locale}}).ok);
    const json windows = windows_of(harness);
    EXPECT_EQ(windows["menuLanguage"], c.language);
    EXPECT_EQ(windows["menu"][2]["title"], std::string(c.language) == "en" ? "Edit" : "编辑");
    EXPECT_EQ(record_of(harness, "settings")["locale"], c.language);
  }
}

TEST(WindowCommands, AppearanceReachesOnlyTheAuxiliaryWindows) {
  CommandHarness harness;
  ASSERT_TRUE(harness.call("sync_window_appearance", {{"theme", "dark"}}).ok);  // from main
  EXPECT_EQ(record_of(harness, "main")["appearance"], nullptr);

  auto settings = ShellClient::open(harness.shell().port(), harness.shell().token(), "settings");
  struct Case {
    json theme;
    json appearance;
  };
  const Case cases[] = {
      {"Dark", "NSAppearanceNameDarkAqua"}, {"system", "NSAppearanceNameAqua"}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme.dump());
    ASSERT_TRUE(settings->invoke("sync_window_appearance", {{"theme", c.theme}}).ok);
    EXPECT_EQ(record_of(harness, "settings")["appearance"], c.appearance);
  }
  EXPECT_EQ(settings->invoke("sync_window_appearance", {{"theme", 1}}).text,
            "invalid args `theme` for command `sync_window_appearance`: invalid type: integer `1`, "
            "expected a string");
}

TEST(WindowCommands, MenuChoicesBecomeEventsOrWindows) {
  CommandHarness harness;
  auto settings = ShellClient::open(harness.shell().port(), harness.shell().token(), "settings");
  auto choose = [&](const std::string& id) {
    return harness.page().http(verb::post, "/__brelvo/menu", json{{"id", id}}.dump()).result_int();
  };
  EXPECT_EQ(choose("certificate-java"), 204);
  EXPECT_EQ(harness.page().next_event("certificate-menu-select"), "java");
  EXPECT_EQ(settings->next_event("certificate-menu-select"), "java");
  EXPECT_EQ(choose("capture-start"), 204);
  EXPECT_EQ(harness.page().next_event("app-menu-select"), "capture-start");

  EXPECT_EQ(choose("open-proxy-settings"), 204);
  testing::poll_until([&] { return record_of(harness, "settings")["visible"] == true; },
                      "the settings window to show");
  EXPECT_FALSE(harness.page().event_arrives("app-menu-select", std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace brelvo::testing
