// The automation endpoints: windows, menu choices, close requests.
#include <boost/beast/http.hpp>

#include "shell/shell_fixture.h"

namespace brelvo::platform::shell {
namespace {

using boost::beast::http::verb;

nlohmann::json menu_model() {
  return nlohmann::json::parse(R"([
    {"title":"Brelvo","items":[
      {"kind":"predefined","role":"about","title":"About Brelvo"},
      {"kind":"separator"},
      {"kind":"custom","id":"certificate-export","title":"Export Certificate","enabled":true},
      {"kind":"predefined","role":"quit","title":"Quit"}]},
    {"title":"Tools","items":[
      {"kind":"custom","id":"open-har","title":"Open HAR","enabled":true},
      {"title":"More","items":[{"kind":"custom","id":"nested","title":"Nested","enabled":true}]}]}
  ])");
}

TEST_F(ShellTest, WindowsEndpointShowsRecordsAndMenu) {
  auto& main = page();
  (void)main.next_window_state();
  shell_->set_menu(menu_model(), "zh-CN");
  EXPECT_EQ(main.next_window_state()["locale"], "zh-CN");
  EXPECT_EQ(shell_->menu(), menu_model());

  auto res = main.http(verb::get, "/__brelvo/windows");
  ASSERT_EQ(res.result_int(), 200u);
  auto body = nlohmann::json::parse(res.body());
  EXPECT_EQ(body["menuLanguage"], "zh-CN");
  EXPECT_EQ(body["menu"], menu_model());
  ASSERT_EQ(body["windows"].size(), 3u);
  for (const auto& record : body["windows"]) {
    SCOPED_TRACE(record.dump());
    EXPECT_EQ(record["locale"], "zh-CN");
  }
  EXPECT_EQ(body["windows"][1]["label"], "settings");
  EXPECT_EQ(body["windows"][1]["url"], "/index.html?window=settings");
}

TEST_F(ShellTest, MenuChoicesReachTheApplication) {
  auto& main = page();
  shell_->set_menu(menu_model(), "en");
  struct Case {
    std::string name;
    std::string body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"custom item", R"({"id":"certificate-export"})", 204},
      {"nested item", R"({"id":"nested"})", 204},
      {"unknown item", R"({"id":"format-disk"})", 404},
      {"a role's name is no id", R"({"id":"quit"})", 404},
      {"application role", R"({"role":"about"})", 204},
      {"neither", R"({"name":"x"})", 400},
      {"not JSON", "id=open-har", 400},
      {"quit", R"({"role":"quit"})", 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res =
        main.http(verb::post, "/__brelvo/menu", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.result_int(), c.status);
  }
  ASSERT_TRUE(seen_.wait([&] { return !seen_.exits.empty(); }, "the quit request"));
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.menu_ids, (std::vector<std::string>{"certificate-export", "nested"}));
  EXPECT_EQ(seen_.exits, std::vector<bool>{false});
}

TEST_F(ShellTest, MenuRolesActOnTheFocusedWindow) {
  auto& main = page();
  (void)main.next_window_state();
  auto res = main.http(verb::post, "/__brelvo/menu", R"({"role":"minimize"})");
  EXPECT_EQ(res.result_int(), 204u);
  EXPECT_EQ(main.next_window_state()["minimized"], true);

  ASSERT_TRUE(shell_->set_focus("main").ok());
  (void)main.next_window_state();
  res = main.http(verb::post, "/__brelvo/menu", R"({"role":"close-window"})");
  EXPECT_EQ(res.result_int(), 204u);
  EXPECT_EQ(main.next_event("window-close-requested"), nullptr);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.close_requests, std::vector<std::string>{"main"});
}

TEST_F(ShellTest, CloseEndpointAsksTheApplicationFirst) {
  auto& settings = page("settings");
  (void)settings.next_window_state();
  {
    std::lock_guard lock(seen_.mutex);
    seen_.prevent_close = true;
  }
  auto res = settings.http(verb::post, "/__brelvo/window/settings/close");
  EXPECT_EQ(res.result_int(), 204u);
  ASSERT_TRUE(seen_.wait([&] { return seen_.close_requests.size() == 1; }, "the close request"));
  {
    std::lock_guard lock(seen_.mutex);
    seen_.prevent_close = false;
  }
  res = settings.http(verb::post, "/__brelvo/window/settings/close");
  EXPECT_EQ(res.result_int(), 204u);
  EXPECT_EQ(settings.next_event("window-close-requested"), nullptr);
  // The prevented request sent nothing before the event of the second one.
  EXPECT_TRUE(settings.pending_frames().empty());
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.close_requests, (std::vector<std::string>{"settings", "settings"}));
  }

  EXPECT_EQ(settings.http(verb::post, "/__brelvo/window/nope/close").result_int(), 404u);
  EXPECT_EQ(settings.http(verb::get, "/__brelvo/window/main/close").result_int(), 405u);
}

TEST_F(ShellTest, FocusMainReachesTheApplication) {
  auto& main = page();
  EXPECT_EQ(main.http(verb::post, "/__brelvo/focus-main").result_int(), 204u);
  EXPECT_TRUE(seen_.wait([&] { return seen_.second_instances == 1; }, "the focus request"));
}

}  // namespace
}  // namespace brelvo::platform::shell
