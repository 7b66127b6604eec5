// The automation endpoints: windows, menu choices, close requests.
#include <boost/beast/http.hpp>

#include <algorithm>
#include <thread>

#include "shell/shell_fixture.h"

namespace brelvo::shell {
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

// The second launch's activation token reaches the application as sent;
// anything that is not a token is dropped, and the focus asked for all the
// same.
TEST_F(ShellTest, FocusMainReachesTheApplicationWithTheLaunchsToken) {
  auto& main = page();
  const struct {
    const char* what;
    std::string body;
    std::string activation;
  } cases[] = {
      {"no body", "", ""},
      {"startup id", R"({"activation":"launcher-42-host_TIME1234"})", "launcher-42-host_TIME1234"},
      {"longest token", R"({"activation":")" + std::string(512, 'a') + R"("})",
       std::string(512, 'a')},
      {"token too long", R"({"activation":")" + std::string(513, 'a') + R"("})", ""},
      {"blank inside", R"({"activation":"a b"})", ""},
      {"control character", R"({"activation":"a\nb"})", ""},
      {"not ASCII", R"({"activation":"\u00e9t\u00e9"})", ""},
      {"empty token", R"({"activation":""})", ""},
      {"not text", R"({"activation":7})", ""},
      {"not JSON", "activation=abc", ""},
      {"an array", R"(["abc"])", ""},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(main.http(verb::post, "/__brelvo/focus-main", c.body).result_int(), 204u);
    ++sent;
    ASSERT_TRUE(seen_.wait([&] { return seen_.second_instances == sent; }, "the focus request"));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.activations.back(), c.activation);
  }
}

// A native front hears, on the main executor, of every change of the window
// model and the menu, of the roles the shell leaves to it and of the pages'
// drag requests; detached, it hears nothing more.
TEST_F(ShellTest, AnAttachedFrontHearsChangesRolesAndDragsOnTheMainExecutor) {
  struct Recorder final : Front {
    Seen* seen;
    std::thread::id main;
    std::vector<std::string> heard;
    bool off_main = false;
    void note(std::string what) {
      std::lock_guard lock(seen->mutex);
      if (std::this_thread::get_id() != main) off_main = true;
      heard.push_back(std::move(what));
      seen->cv.notify_all();
    }
    void window_changed(const std::string& label) override { note("window " + label); }
    void menu_changed() override { note("menu"); }
    void menu_role(const std::string& role) override { note("role " + role); }
    void start_dragging(const std::string& label) override { note("drag " + label); }
    void activation(const std::string& label, const std::string& token) override {
      note("activation " + label + " " + token);
    }
  };
  auto front = std::make_shared<Recorder>();
  front->seen = &seen_;
  front->main = main_thread_.get_id();
  shell_->attach_front(front);
  auto heard = [&](const std::string& what) {
    return seen_.wait(
        [&] {
          return std::find(front->heard.begin(), front->heard.end(), what) != front->heard.end();
        },
        what);
  };

  ASSERT_TRUE(shell_->show("settings").ok());
  EXPECT_TRUE(heard("window settings"));
  shell_->set_menu(nlohmann::json::array(), "zh-CN");
  EXPECT_TRUE(heard("menu"));
  EXPECT_EQ(shell_->menu_language(), "zh-CN");
  auto& settings = page("settings");
  EXPECT_EQ(settings.http(verb::post, "/__brelvo/menu", R"({"role":"copy"})").result_int(), 204u);
  EXPECT_TRUE(heard("role copy"));
  EXPECT_TRUE(settings.shell_op("window.startDragging").ok);
  EXPECT_TRUE(heard("drag settings"));
  // A focus with a launch's token hands the token over after the change.
  std::size_t earlier = 0;
  {
    std::lock_guard lock(seen_.mutex);
    earlier = front->heard.size();
  }
  ASSERT_TRUE(shell_->set_focus("settings", "launch_TIME7").ok());
  EXPECT_TRUE(seen_.wait(
      [&] {
        const auto since = front->heard.begin() + static_cast<std::ptrdiff_t>(earlier);
        const auto token = std::find(since, front->heard.end(), "activation settings launch_TIME7");
        return token != front->heard.end() && std::find(since, token, "window settings") != token;
      },
      "the focus, then the token"));
  // The shell's own roles stay with the shell: minimize changes the record.
  ASSERT_TRUE(shell_->set_focus("main").ok());
  shell_->choose_menu_role("minimize");
  EXPECT_TRUE(seen_.wait([&] { return shell_->window("main")->minimized; }, "main minimized"));
  EXPECT_TRUE(shell_->request_close("settings"));
  EXPECT_FALSE(shell_->request_close("nowhere"));
  EXPECT_TRUE(seen_.wait([&] { return seen_.close_requests.size() == 1; }, "the close request"));

  // Whatever was posted to the main executor before a command call has run
  // by the time the call is answered.
  ASSERT_TRUE(settings.invoke("echo").ok);
  shell_->attach_front(nullptr);
  std::size_t before = 0;
  {
    std::lock_guard lock(seen_.mutex);
    before = front->heard.size();
  }
  ASSERT_TRUE(shell_->hide("settings").ok());
  ASSERT_TRUE(settings.invoke("echo").ok);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(front->heard.size(), before);
  EXPECT_FALSE(front->off_main);
  EXPECT_EQ(std::count(front->heard.begin(), front->heard.end(), "role minimize"), 0);
}

}  // namespace
}  // namespace brelvo::shell
