// The desktop program with its native windows, under an X display of its
// own (the test runs under xvfb-run): what a person sees on the screen, and
// what the pages in the windows do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_front/x11_screen.h"
#include "shell/instance.h"
#include "support/child_program.h"
#include "support/free_port.h"
#include "support/shell_client.h"
#include "support/state_file.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "support/wait.h"

namespace brelvo::native_test {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using testing::ChildProgram;

const std::string kProgram = brelvo::testing::binary_dir() + "/brelvo";
const std::filesystem::path kArtefacts =
    std::filesystem::path(brelvo::testing::binary_dir()) / "test-artefacts" / "native_front";
// The menu bar's rows at the top of the main window.
constexpr int kMenuBarRows = 28;

using testing::free_port;

bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// Whether `done()` comes to hold within `limit` (no failure when not).
template <class Predicate>
bool holds_within(Predicate done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The menu bar's submenus, in the order of the application menu.
enum Submenu { kAppMenu, kFileMenu, kEditMenu, kViewMenu, kCaptureMenu };
constexpr int kWindowMenu = 7;

class Desktop {
 public:
  // A fresh data directory, or that of an earlier start.
  explicit Desktop(std::shared_ptr<testing::TempDir> dir = std::make_shared<testing::TempDir>())
      : dir_(std::move(dir)), proxy_port_(free_port()) {
    std::filesystem::create_directories(state_dir().parent_path());
    std::filesystem::permissions(state_dir().parent_path(), std::filesystem::perms::owner_all);
    child_.emplace(kProgram, env());
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {
        {"BRELVO_HEADLESS_PORT", std::nullopt},
        {"BRELVO_UI", std::nullopt},  // a display is there: the native windows
        {"BRELVO_UI_PORT", std::nullopt},
        {"BRELVO_DATA_DIR", dir_->path().string()},
        {"XDG_RUNTIME_DIR", (dir_->path() / "run").string()},
        {"BRELVO_PROXY_PORT", std::to_string(proxy_port_)},
        // The private display has no GPU: GDK's OpenGL would run on Mesa's
        // software driver, which leaks and is unloaded before the exit's
        // leak check, so the leak names no library a suppression could
        // match. Without OpenGL, GTK draws the same windows with Cairo.
        {"GDK_DEBUG", "gl-disable"},
        // GTK's and fontconfig's caches live as long as the process.
        {"LSAN_OPTIONS", "suppressions=" + brelvo::testing::source_dir() +
                             "/tests/native_front/lsan.supp:print_suppressions=0"},
    };
  }
  const std::shared_ptr<testing::TempDir>& dir() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_->path() / "brelvo"; }
  std::filesystem::path state_dir() const { return dir_->path() / "run" / "brelvo"; }
  ChildProgram& child() { return *child_; }
  std::uint16_t proxy_port() const { return proxy_port_; }

  shell::StateFile state() { return testing::wait_state_file(state_dir(), *child_); }

  // The automation endpoints, with the session cookie of the state file.
  testing::HttpResponse request(http::verb method, const std::string& target,
                                const std::string& body = {}) {
    const auto s = state();
    const std::string host = "127.0.0.1:" + std::to_string(s.port);
    testing::HeaderList headers = {{"Host", host}, {"Cookie", "brelvo_session=" + s.token}};
    if (method == http::verb::post) headers.emplace_back("Origin", "http://" + host);
    return testing::raw_http(s.port, method, target, body, headers);
  }
  json windows() { return json::parse(request(http::verb::get, "/__brelvo/windows").body()); }
  json record(const std::string& label) {
    const json all = windows();
    for (const json& r : all["windows"])
      if (r["label"] == label) return r;
    return nullptr;
  }

 private:
  std::shared_ptr<testing::TempDir> dir_;
  std::uint16_t proxy_port_;
  std::optional<ChildProgram> child_;
};

// Pixels of the brand mark's green shield, which heads the settings and
// update pages (and the About dialog).
int shield_pixels(const testing::Picture& picture) {
  int shield = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = picture.at(x, y);
      shield += (c >> 16 & 0xff) < 0xa0 && (c >> 8 & 0xff) > 0xb0 && (c & 0xff) > 0x80;
    }
  }
  return shield;
}

// Waits until `window` shows its own page: the brand mark on it. Before
// its page draws, an unpainted window shows what lies below it (the main
// window's page, with colours enough to pass for a page), so colours alone
// prove nothing. Saves the picture under `name`.
bool shows_brand(testing::X11Screen& screen, Window window, const std::string& name) {
  testing::Picture page;
  const bool shown = testing::poll_until(
      [&] {
        page = screen.capture(window);
        return shield_pixels(page) > 100;
      },
      name + " to show its page");
  page.save_png(kArtefacts / (name + ".png"));
  return shown;
}

// The main window of `app` once its page has painted.
std::optional<Window> painted_main(testing::X11Screen& screen, long pid) {
  std::optional<Window> main;
  if (!testing::poll_until([&] { return (main = screen.find(pid, "Brelvo")).has_value(); },
                           "the main window", std::chrono::seconds(60),
                           std::chrono::milliseconds(50)))
    return std::nullopt;
  if (!testing::poll_until(
          [&] {
            const testing::Picture page = screen.capture(*main);
            return page.colours(kMenuBarRows * 2, page.height) > 16;
          },
          "the main window's page to paint", std::chrono::seconds(60),
          std::chrono::milliseconds(100)))
    return std::nullopt;
  return main;
}

// Opens the settings window through its menu item; the window once it
// shows with the focus, or none.
std::optional<Window> open_settings(Desktop& app, testing::X11Screen& screen, long pid) {
  if (app.request(http::verb::post, "/__brelvo/menu", R"({"id":"open-proxy-settings"})")
          .result_int() != 204) {
    ADD_FAILURE() << "the menu item to be taken";
    return std::nullopt;
  }
  std::optional<Window> settings;
  if (!testing::poll_until(
          [&] {
            for (const char* title : {"Settings", "Preferences"}) {
              settings = screen.find(pid, title);
              if (settings) break;
            }
            return settings && screen.focused_toplevel() == *settings;
          },
          "the settings window to show with the focus"))
    return std::nullopt;
  return settings;
}

// Opens the update window from the menu; the window once it shows.
std::optional<Window> open_updater(Desktop& app, testing::X11Screen& screen, long pid) {
  if (app.request(http::verb::post, "/__brelvo/menu", R"({"id":"check-for-updates"})")
          .result_int() != 204) {
    ADD_FAILURE() << "the menu item to be taken";
    return std::nullopt;
  }
  std::optional<Window> updater;
  if (!testing::poll_until(
          [&] {
            const std::string title = app.record("updater")["title"].get<std::string>();
            return app.record("updater")["visible"] == true &&
                   (updater = screen.find(pid, title)).has_value();
          },
          "the update window"))
    return std::nullopt;
  return updater;
}

// Types `text` into the focused field of `window`, one key at a time, each
// once the one before has shown in the rows [top, bottom).
void type_slowly(testing::X11Screen& screen, Window window, const std::string& text, int top,
                 int bottom) {
  for (char c : text) {
    const testing::Picture before = screen.capture(window);
    screen.type(std::string(1, c));
    ASSERT_TRUE(
        testing::poll_until([&] { return !screen.capture(window).same_rows(before, top, bottom); },
                            "a key to show", testing::kWaitLimit, std::chrono::milliseconds(10)));
  }
}

// Chooses with the mouse item `item` (counted from 0 without the
// separators) of submenu `menu` of the main window's menu bar, as a person
// would: a click on the submenu's title, then on the item in its popover.
// The pictures of both are saved under `name`.
void choose_with_mouse(testing::X11Screen& screen, long pid, Window main, int menu, int item,
                       const std::string& name) {
  // The bar may not be drawn yet right after the window changed its size
  // (full screen, zoom): its titles are waited for.
  testing::Picture bar;
  std::vector<std::pair<int, int>> titles;
  const bool drawn = testing::poll_until(
      [&] {
        bar = screen.capture(main);
        titles = bar.runs(0, 2, bar.width, kMenuBarRows - 10, false, 10, 3);
        return titles.size() > static_cast<std::size_t>(menu);
      },
      "the menu bar's titles", testing::kWaitLimit, std::chrono::milliseconds(20));
  bar.save_png(kArtefacts / (name + "_bar.png"));
  ASSERT_TRUE(drawn) << "menu titles not found";
  const auto& title = titles[static_cast<std::size_t>(menu)];
  screen.click(main, (title.first + title.second) / 2, kMenuBarRows / 2);
  std::optional<Window> popover;
  testing::Picture items;
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        popover = screen.popup(pid);
        if (!popover) return false;
        items = screen.capture(*popover);
        rows = items.runs(items.width / 10, 4, items.width * 9 / 10, items.height - 4, true, 3, 6);
        return rows.size() > static_cast<std::size_t>(item);
      },
      "the menu's popover", testing::kWaitLimit, std::chrono::milliseconds(20)));
  items.save_png(kArtefacts / (name + "_menu.png"));
  const auto& row = rows[static_cast<std::size_t>(item)];
  screen.click(*popover, items.width / 2, (row.first + row.second) / 2);
  EXPECT_TRUE(
      testing::poll_until([&] { return !screen.popup(pid).has_value(); }, "the popover to close"));
}

// Waits until `label`'s record says it has the focus.
void wait_focused(Desktop& app, const std::string& label) {
  EXPECT_TRUE(testing::poll_until([&] { return app.record(label)["focused"] == true; },
                                  label + " to have the focus again"));
}

TEST(NativeWindows, ShowMenusCloseRefocusAndSwitchLanguage) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  Desktop app;
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();

  // The main window appears, the record says so, and its page paints.
  std::optional<Window> main;
  ASSERT_TRUE(testing::poll_until([&] { return (main = screen.find(pid, "Brelvo")).has_value(); },
                                  "the main window", std::chrono::seconds(60),
                                  std::chrono::milliseconds(50)));
  EXPECT_EQ(app.record("main")["visible"], true);
  testing::Picture first;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        first = screen.capture(*main);
        // The page's workspace: many colours below the menu bar.
        return first.colours(kMenuBarRows * 2, first.height) > 16;
      },
      "the main window's page to paint", std::chrono::seconds(60), std::chrono::milliseconds(100)));
  first.save_png(kArtefacts / "main_window.png");
  EXPECT_GE(first.width, 800);
  EXPECT_GE(first.height, 560);
  EXPECT_GT(first.colours(0, kMenuBarRows), 2u) << "no menu bar drawn";
  // The title bar above holds the window buttons: the sidebar's toggle sits
  // at the strip's left end, with no room kept for buttons in the page.
  const auto toggle = first.runs(0, kMenuBarRows + 10, 200, kMenuBarRows + 34, false, 4, 4);
  ASSERT_FALSE(toggle.empty()) << "no sidebar toggle";
  EXPECT_LT(toggle.front().first, 44) << "room kept for window buttons";
  // The auxiliary windows start hidden.
  EXPECT_FALSE(screen.find(pid, "Settings").has_value());

  // A menu item chosen through the menu model reaches the real page: it
  // stops the capture, as the Capture menu's item does.
  ASSERT_TRUE(testing::poll_until([&] { return accepts(app.proxy_port()); }, "the listener"));
  EXPECT_TRUE(testing::poll_until(
      [&] {
        // Sent again until the page, which polls the listener's state, has
        // seen it running and acts on the item.
        EXPECT_EQ(app.request(http::verb::post, "/__brelvo/menu", R"({"id":"capture-stop"})")
                      .result_int(),
                  204);
        return holds_within([&] { return !accepts(app.proxy_port()); },
                            std::chrono::milliseconds(500));
      },
      "the page to stop the capture", std::chrono::seconds(30), std::chrono::milliseconds(10)));

  // The close button (the window manager's close message) minimizes main.
  screen.send_close(*main);
  EXPECT_TRUE(testing::poll_until([&] { return app.record("main")["minimized"] == true; },
                                  "the main window to minimize"));
  EXPECT_TRUE(screen.find(pid, "Brelvo", true).has_value()) << "closing main destroyed it";

  // Settings… opens the undecorated settings window and focuses it, with
  // its page, though that may not have had its turn to load yet.
  const std::optional<Window> settings = open_settings(app, screen, pid);
  EXPECT_TRUE(settings.has_value());
  if (settings) {
    EXPECT_TRUE(shows_brand(screen, *settings, "settings_window_soon"));
  }

  // A second launch exits and brings main forward with the focus.
  ChildProgram second(kProgram, app.env());
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(testing::poll_until(
      [&] {
        const json r = app.record("main");
        return r["minimized"] == false && r["focused"] == true &&
               screen.focused_toplevel() == *main;
      },
      "the main window to come forward"));

  // The menu bar follows the language.
  const testing::Picture english = screen.capture(*main);
  {
    const auto s = app.state();
    auto page = testing::ShellClient::open(s.port, s.token, "updater");
    ASSERT_TRUE(page->invoke("set_application_language", {{"locale", "zh-CN"}}).ok);
  }
  // The menu is rebuilt on the window's own thread, after the answer.
  json model;
  EXPECT_TRUE(testing::poll_until(
      [&] {
        model = app.windows();
        return model["menuLanguage"] == "zh-CN";
      },
      "the menu to switch language"));
  EXPECT_EQ(model["menu"][1]["title"], "文件");
  testing::Picture chinese;
  EXPECT_TRUE(testing::poll_until(
      [&] {
        chinese = screen.capture(*main);
        return !chinese.same_rows(english, 0, kMenuBarRows);
      },
      "the menu bar's titles to change", testing::kWaitLimit, std::chrono::milliseconds(50)));
  chinese.save_png(kArtefacts / "main_window_chinese.png");

  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_FALSE(std::filesystem::exists(app.state_dir() / "shell.json"));
}

// Each predefined item acts on the window it was chosen in, from the menu
// bar by mouse and from its standard shortcut, while the page keeps its own
// shortcuts and a text field its editing keys.
TEST(NativeWindows, PredefinedItemsActFromTheMenuAndTheirShortcuts) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  Desktop app;
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();
  const std::optional<Window> found = painted_main(screen, pid);
  ASSERT_TRUE(found);
  const Window main = *found;
  ASSERT_TRUE(testing::poll_until([&] { return screen.focused_toplevel() == main; },
                                  "the main window to take the focus"));

  // The page's Ctrl+F focuses its search field; Ctrl+A and Ctrl+C there
  // are the field's.
  const testing::Picture before = screen.capture(main);
  screen.chord({"Control_L", "f"});
  ASSERT_TRUE(testing::poll_until(
      [&] { return !screen.capture(main).same_rows(before, kMenuBarRows, kMenuBarRows * 5); },
      "the search field to show the focus", testing::kWaitLimit, std::chrono::milliseconds(20)));
  type_slowly(screen, main, "alpha", kMenuBarRows, kMenuBarRows * 5);
  screen.chord({"Control_L", "a"});
  screen.chord({"Control_L", "c"});
  EXPECT_TRUE(testing::poll_until([&] { return screen.clipboard() == "alpha"; },
                                  "the field's text on the clipboard"));
  screen.capture(main).save_png(kArtefacts / "search_field.png");

  // Edit > Select All and Edit > Copy by mouse act on the field the
  // popover took the focus from.
  type_slowly(screen, main, "delta", kMenuBarRows, kMenuBarRows * 5);
  choose_with_mouse(screen, pid, main, kEditMenu, 5, "edit_select_all");
  choose_with_mouse(screen, pid, main, kEditMenu, 3, "edit_copy");
  EXPECT_TRUE(testing::poll_until([&] { return screen.clipboard() == "delta"; },
                                  "the menu's copy on the clipboard"))
      << screen.clipboard();
  screen.capture(main).save_png(kArtefacts / "debug3.png");

  // F11 and View > Enter Full Screen enter and leave full screen, and the
  // page's window.isFullscreen answers what the window is.
  const auto s = app.state();
  auto page = testing::ShellClient::open(s.port, s.token, "main");
  auto page_says_fullscreen = [&](bool expected) {
    return testing::poll_until(
        [&] {
          const auto answer = page->shell_op("window.isFullscreen");
          return answer.ok && answer.text == (expected ? "true" : "false");
        },
        expected ? "the page to hear of full screen" : "the page to hear it has left");
  };
  EXPECT_TRUE(page_says_fullscreen(false));
  screen.chord({"F11"});
  EXPECT_TRUE(
      testing::poll_until([&] { return screen.has_state(main, "_NET_WM_STATE_FULLSCREEN"); },
                          "F11 to fill the screen"));
  EXPECT_TRUE(page_says_fullscreen(true));
  screen.chord({"F11"});
  EXPECT_TRUE(testing::poll_until(
      [&] { return !screen.has_state(main, "_NET_WM_STATE_FULLSCREEN"); }, "F11 to leave it"));
  EXPECT_TRUE(page_says_fullscreen(false));
  choose_with_mouse(screen, pid, main, kViewMenu, 2, "view_full_screen");
  EXPECT_TRUE(
      testing::poll_until([&] { return screen.has_state(main, "_NET_WM_STATE_FULLSCREEN"); },
                          "the menu item to fill the screen"));
  EXPECT_TRUE(page_says_fullscreen(true));
  wait_focused(app, "main");
  screen.chord({"F11"});
  EXPECT_TRUE(testing::poll_until(
      [&] { return !screen.has_state(main, "_NET_WM_STATE_FULLSCREEN"); }, "F11 to leave it"));
  EXPECT_TRUE(page_says_fullscreen(false));
  page.reset();

  // Window > Zoom maximizes and restores.
  choose_with_mouse(screen, pid, main, kWindowMenu, 1, "window_zoom");
  EXPECT_TRUE(testing::poll_until(
      [&] { return screen.has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"); }, "Zoom to maximize"));
  choose_with_mouse(screen, pid, main, kWindowMenu, 1, "window_zoom_again");
  EXPECT_TRUE(testing::poll_until(
      [&] { return !screen.has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"); }, "Zoom to restore"));
  // The keys go to the page again, not to the menu bar.
  wait_focused(app, "main");
  type_slowly(screen, main, "x", kMenuBarRows, kMenuBarRows * 5);

  // Ctrl+M minimizes; a second launch brings the window back with the focus.
  screen.chord({"Control_L", "m"});
  EXPECT_TRUE(testing::poll_until([&] { return app.record("main")["minimized"] == true; },
                                  "Ctrl+M to minimize"));
  EXPECT_TRUE(testing::poll_until([&] { return !screen.viewable(main); }, "main to go"));
  {
    ChildProgram second(kProgram, app.env());
    EXPECT_EQ(second.wait_exit(), 0);
  }
  EXPECT_TRUE(testing::poll_until(
      [&] { return screen.viewable(main) && screen.focused_toplevel() == main; },
      "the main window to come back with the focus"));

  // Ctrl+W is the close button: main minimizes.
  screen.chord({"Control_L", "w"});
  EXPECT_TRUE(testing::poll_until([&] { return app.record("main")["minimized"] == true; },
                                  "Ctrl+W to minimize main"));
  {
    ChildProgram second(kProgram, app.env());
    EXPECT_EQ(second.wait_exit(), 0);
  }
  ASSERT_TRUE(testing::poll_until([&] { return screen.focused_toplevel() == main; },
                                  "the main window to come back"));

  // Ctrl+Q quits.
  screen.chord({"Control_L", "q"});
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
}

// A second launch brings the main window back with the focus after the
// window manager minimized it and while another window of ours is in
// front, and hands the window system the launch's startup id.
TEST(NativeWindows, ASecondLaunchBringsMainForwardFromTheWindowManagersMinimize) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  Desktop app;
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();
  const std::optional<Window> found = painted_main(screen, pid);
  ASSERT_TRUE(found);
  const Window main = *found;
  const std::optional<Window> settings = open_settings(app, screen, pid);
  ASSERT_TRUE(settings);

  // Minimized by the window manager, not through the records.
  screen.iconify(main);
  ASSERT_TRUE(testing::poll_until(
      [&] { return !screen.viewable(main) && app.record("main")["minimized"] == true; },
      "the window manager to minimize main"));
  EXPECT_EQ(screen.focused_toplevel(), *settings);

  screen.watch_startup_messages();
  auto env = app.env();
  const std::string startup_id = "brelvo-test-launch-" + std::to_string(pid);
  env["DESKTOP_STARTUP_ID"] = startup_id;
  ChildProgram second(kProgram, env);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(testing::poll_until(
      [&] {
        return screen.viewable(main) && screen.focused_toplevel() == main &&
               app.record("main")["focused"] == true && app.record("main")["minimized"] == false;
      },
      "the main window to come back with the focus"));
  // The launch's startup notification ends: its id went to GTK.
  EXPECT_TRUE(testing::poll_until(
      [&] {
        for (const std::string& message : screen.startup_messages()) {
          if (message.rfind("remove:", 0) == 0 && message.find(startup_id) != std::string::npos)
            return true;
        }
        return false;
      },
      "the launch's startup notification to end"));
  EXPECT_EQ(app.record("settings")["focused"], false);
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
}

// Whether `g` is centred on the screen, to a pixel or two.
bool centred(testing::X11Screen& screen, const testing::X11Screen::Geometry& g) {
  return std::abs(g.x * 2 + g.width - screen.screen_width()) <= 4 &&
         std::abs(g.y * 2 + g.height - screen.screen_height()) <= 4;
}

// The settings and update windows open centred on the screen and show
// their pages, whether a page had run in its hidden window long before or
// not; Escape closes the settings window wherever its page leaves the key
// alone.
TEST(NativeWindows, AuxiliaryWindowsOpenCentredAndClose) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  Desktop app;
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();
  ASSERT_TRUE(painted_main(screen, pid));
  // The settings page runs in its hidden window: it names the window in
  // the interface's language.
  ASSERT_TRUE(testing::poll_until(
      [&] {
        return app.record("settings")["title"].get<std::string>().rfind("Preferences", 0) == 0;
      },
      "the hidden settings page to title its window"));

  const std::optional<Window> settings = open_settings(app, screen, pid);
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(testing::poll_until([&] { return centred(screen, screen.geometry(*settings)); },
                                  "the settings window to be centred"))
      << screen.geometry(*settings).x << "," << screen.geometry(*settings).y << " "
      << screen.geometry(*settings).width << "x" << screen.geometry(*settings).height;
  EXPECT_TRUE(shows_brand(screen, *settings, "settings_window"));

  // Its close control hides it. What the screen shows of a window just
  // mapped can still be the window below it while its page draws, so the
  // click is given again until the window is gone.
  EXPECT_TRUE(testing::poll_until(
      [&] {
        screen.click(*settings, 17, 27);
        const auto given = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - given < std::chrono::seconds(1)) {
          if (app.record("settings")["visible"] == false) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
      },
      "the close control to close the settings window"));
  ASSERT_EQ(app.request(http::verb::post, "/__brelvo/menu", R"({"id":"open-proxy-settings"})")
                .result_int(),
            204);
  ASSERT_TRUE(testing::poll_until(
      [&] { return screen.viewable(*settings) && screen.focused_toplevel() == *settings; },
      "the settings window to show again"));
  EXPECT_TRUE(shows_brand(screen, *settings, "settings_window_again"));
  screen.chord({"Escape"});
  EXPECT_TRUE(testing::poll_until([&] { return app.record("settings")["visible"] == false; },
                                  "Escape to close the settings window"));
  EXPECT_TRUE(testing::poll_until([&] { return !screen.viewable(*settings); },
                                  "the settings window to go"));

  const std::optional<Window> updater = open_updater(app, screen, pid);
  ASSERT_TRUE(updater.has_value());
  EXPECT_TRUE(testing::poll_until([&] { return centred(screen, screen.geometry(*updater)); },
                                  "the update window to be centred"));
  EXPECT_TRUE(shows_brand(screen, *updater, "update_window"));
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
}

// Presses the primary button at (x, y) of `window` and drags the pointer
// by (dx, dy), moving it a pixel more each time until the window has
// followed (the page asks for the move once it sees the press), then
// releases it. Whether the window moved by the drag.
bool drag(testing::X11Screen& screen, Window window, int x, int y, int dx, int dy) {
  const testing::X11Screen::Geometry from = screen.geometry(window);
  screen.move_to(window, x, y);
  screen.button(true);
  int step = 0;
  const bool followed = testing::poll_until(
      [&] {
        ++step;
        screen.pointer_to(from.x + x + dx + step % 2, from.y + y + dy);
        const testing::X11Screen::Geometry now = screen.geometry(window);
        return now.x != from.x || now.y != from.y;
      },
      "the window to follow the pointer", testing::kWaitLimit, std::chrono::milliseconds(20));
  // Where the pointer ends is where the window's point stays.
  screen.pointer_to(from.x + x + dx, from.y + y + dy);
  const bool placed = testing::poll_until(
      [&] {
        const testing::X11Screen::Geometry now = screen.geometry(window);
        return now.x == from.x + dx && now.y == from.y + dy;
      },
      "the window to reach the pointer");
  screen.button(false);
  return followed && placed;
}

// The settings and update windows have no title bar: their pages' drag
// regions move them.
TEST(NativeWindows, AuxiliaryWindowsMoveByTheirDragRegions) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  Desktop app;
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();
  ASSERT_TRUE(painted_main(screen, pid));

  const std::optional<Window> settings = open_settings(app, screen, pid);
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(shows_brand(screen, *settings, "settings_before_drag"));
  // The head of the section's pane, away from its text.
  EXPECT_TRUE(drag(screen, *settings, 600, 30, -150, 90));
  // It stays where it was dropped.
  const testing::X11Screen::Geometry dropped = screen.geometry(*settings);
  EXPECT_FALSE(holds_within(
      [&] {
        const testing::X11Screen::Geometry now = screen.geometry(*settings);
        return now.x != dropped.x || now.y != dropped.y;
      },
      std::chrono::milliseconds(300)));
  screen.chord({"Escape"});
  ASSERT_TRUE(testing::poll_until([&] { return !screen.viewable(*settings); },
                                  "the settings window to go"));

  const std::optional<Window> updater = open_updater(app, screen, pid);
  ASSERT_TRUE(updater.has_value());
  ASSERT_TRUE(testing::poll_until([&] { return screen.focused_toplevel() == *updater; },
                                  "the update window to take the focus"));
  ASSERT_TRUE(shows_brand(screen, *updater, "updater_before_drag"));
  // The header right of its title.
  EXPECT_TRUE(drag(screen, *updater, 400, 25, 120, -60));
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
}

// The main window's last look is the application's from the start: the
// menu bar, the About dialog and the title bar's variant are dark before
// the page says anything, and a light theme turns them light. The windows
// carry the application's icon.
TEST(NativeWindows, TheApplicationsLookFollowsTheMainWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  auto dir = std::make_shared<testing::TempDir>();
  const std::filesystem::path webview = dir->path() / "brelvo" / "webview";
  std::filesystem::create_directories(webview);
  std::filesystem::permissions(dir->path() / "brelvo", std::filesystem::perms::owner_all);
  std::filesystem::permissions(webview, std::filesystem::perms::owner_all);
  std::ofstream(webview / "look") << "dark";
  auto bar_brightness = [&](Window window) {
    return screen.capture(window).brightness(0, kMenuBarRows - 10);
  };

  Desktop app(dir);
  ASSERT_TRUE(app.child().started());
  const long pid = app.child().pid();
  std::optional<Window> main;
  ASSERT_TRUE(testing::poll_until([&] { return (main = screen.find(pid, "Brelvo")).has_value(); },
                                  "the main window", std::chrono::seconds(60),
                                  std::chrono::milliseconds(20)));
  EXPECT_EQ(screen.text_property(*main, "_GTK_THEME_VARIANT"), "dark");
  EXPECT_TRUE(testing::poll_until([&] { return bar_brightness(*main) < 100; },
                                  "the menu bar to start dark", testing::kWaitLimit,
                                  std::chrono::milliseconds(20)));
  EXPECT_GT(screen.property_items(*main, "_NET_WM_ICON"), 2u) << "no icon";
  ASSERT_TRUE(painted_main(screen, pid));
  screen.capture(*main).save_png(kArtefacts / "main_window_dark.png");

  // The About dialog: dark too, with the icon and the version.
  ASSERT_EQ(app.request(http::verb::post, "/__brelvo/menu", R"({"role":"about"})").result_int(),
            204);
  std::optional<Window> about;
  ASSERT_TRUE(testing::poll_until([&] { return (about = screen.find(pid, "About")).has_value(); },
                                  "the About dialog"));
  testing::Picture dialog;
  EXPECT_TRUE(testing::poll_until(
      [&] {
        dialog = screen.capture(*about);
        // The icon's green shield, on a dark dialog.
        return shield_pixels(dialog) > 400 && dialog.brightness(0, dialog.height) < 100;
      },
      "a dark About dialog with the icon", testing::kWaitLimit, std::chrono::milliseconds(50)));
  dialog.save_png(kArtefacts / "about_dark.png");
  screen.send_close(*about);
  EXPECT_TRUE(testing::poll_until([&] { return !screen.find(pid, "About").has_value(); },
                                  "the About dialog to close"));

  // A light theme: light menus and title bar, and the dark look is no
  // longer kept for the next start.
  const auto s = app.state();
  auto page = testing::ShellClient::open(s.port, s.token, "main");
  ASSERT_TRUE(page->wait_reply(page->start_shell_op("window.setTheme", {{"theme", "light"}})).ok);
  EXPECT_TRUE(testing::poll_until(
      [&] { return screen.text_property(*main, "_GTK_THEME_VARIANT") != "dark"; },
      "the title bar to turn light"));
  EXPECT_TRUE(testing::poll_until([&] { return bar_brightness(*main) > 150; },
                                  "the menu bar to turn light", testing::kWaitLimit,
                                  std::chrono::milliseconds(20)));
  EXPECT_TRUE(testing::poll_until(
      [&] {
        std::ifstream in(webview / "look");
        std::string kept;
        in >> kept;
        return kept != "dark";
      },
      "the dark look to be dropped"));
  page.reset();
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);
}

// Every regular file under `dir`, read whole.
std::vector<std::string> file_texts(const std::filesystem::path& dir) {
  std::vector<std::string> texts;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return texts;
}

// The pages' stored data belongs to their origin: a restart on the same
// data directory serves them from the same port and keeps WebKit's storage
// there, without the session cookie.
TEST(NativeWindows, PagesKeepTheirOriginAndStorageAcrossStarts) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testing::X11Screen screen;
  std::uint16_t first_port = 0;
  std::string first_token;
  std::shared_ptr<testing::TempDir> dir;
  {
    Desktop app;
    dir = app.dir();
    ASSERT_TRUE(app.child().started());
    const auto s = app.state();
    first_port = s.port;
    first_token = s.token;
    std::optional<Window> main;
    ASSERT_TRUE(testing::poll_until(
        [&] { return (main = screen.find(app.child().pid(), "Brelvo")).has_value(); },
        "the main window", std::chrono::seconds(60), std::chrono::milliseconds(50)));
    // The page stores what it keeps once it runs: wait for its content.
    ASSERT_TRUE(testing::poll_until(
        [&] {
          const testing::Picture page = screen.capture(*main);
          return page.colours(kMenuBarRows * 2, page.height) > 16;
        },
        "the main window's page to paint", std::chrono::seconds(60),
        std::chrono::milliseconds(100)));
    app.child().signal(SIGTERM);
    ASSERT_EQ(app.child().wait_exit(std::chrono::seconds(30)), 0);

    for (const char* sub : {"webview/data", "webview/cache"}) {
      struct stat st;
      ASSERT_EQ(::stat((app.data_dir() / sub).c_str(), &st), 0) << sub;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    const auto stored = file_texts(app.data_dir() / "webview" / "data");
    EXPECT_FALSE(stored.empty()) << "nothing of the pages was kept";
    for (const std::string& text : stored)
      EXPECT_EQ(text.find(first_token), std::string::npos) << "the session cookie was written";
  }

  Desktop again(dir);
  ASSERT_TRUE(again.child().started());
  EXPECT_EQ(again.state().port, first_port);
  EXPECT_NE(again.state().token, first_token);
  again.child().signal(SIGTERM);
  EXPECT_EQ(again.child().wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace brelvo::native_test
