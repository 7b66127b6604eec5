#include "app/menu.h"

#include <array>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.h"
#include "app/menu_titles.h"
#include "platform/stderr_line.h"
#include "platform/unicode.h"
#include "shell/shell.h"

namespace brelvo::app {

namespace net = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view kSettings = "settings";
constexpr std::string_view kUpdater = "updater";

json custom(std::string_view id, const Titles& titles, bool chinese) {
  return {{"kind", "custom"}, {"id", id}, {"title", titles.pick(chinese)}, {"enabled", true}};
}
json predefined(std::string_view role, const Titles& titles, bool chinese) {
  return {{"kind", "predefined"}, {"role", role}, {"title", titles.pick(chinese)}};
}
json separator() { return {{"kind", "separator"}}; }

// The menu built from its description, one submenu after another.
json build(bool chinese) {
  json menu = json::array();
  for (const Submenu& submenu : menu_description()) {
    json items = json::array();
    for (const Item& item : submenu.items) {
      switch (item.kind) {
        case Item::Kind::kCustom:
          items.push_back(custom(item.name, item.titles, chinese));
          break;
        case Item::Kind::kPredefined:
          items.push_back(predefined(item.name, item.titles, chinese));
          break;
        case Item::Kind::kSeparator:
          items.push_back(separator());
          break;
      }
    }
    menu.push_back({{"title", submenu.titles.pick(chinese)}, {"items", std::move(items)}});
  }
  return menu;
}

// Emits to every window, each once; the updater window also keeps the event
// for a page that connects within a few seconds (it may just have been shown).
Result<> emit_everywhere(shell::Shell& shell, std::string_view event, std::string_view payload,
                         std::string_view keep_for = {}) {
  const std::string text = json(payload).dump();
  for (const auto& window : shell.windows()) {
    auto sent = shell.emit_to(window.label, event, text, window.label == keep_for);
    if (!sent) return sent;
  }
  return {};
}

// The appearance step, on the main thread.
struct ApplyAppearance {
  shell::Shell* shell;
  std::string window;
  std::optional<std::string> appearance;
  net::awaitable<Result<>> operator()() {
    co_return shell->set_appearance(window, std::move(appearance));
  }
};

}  // namespace

json build_app_menu(bool chinese) { return build(chinese); }

void on_menu_event(Desktop& desktop, const std::string& id) {
  if (desktop.shell == nullptr) return;
  static constexpr std::array kAppItems = {"open-har",
                                           "open-diff",
                                           "open-rules",
                                           "open-compose",
                                           "open-command-palette",
                                           "capture-start",
                                           "capture-stop",
                                           "clear-traffic",
                                           "toggle-sidebar",
                                           "toggle-inspector",
                                           "system-proxy-restore"};
  static constexpr std::array kCertificateItems = {
      "mac", "ios", "android", "java", "development", "firefox", "custom", "export", "reset"};
  for (std::string_view item : kAppItems) {
    if (id == item) {
      (void)emit_everywhere(*desktop.shell, "app-menu-select", item);
      return;
    }
  }
  constexpr std::string_view kPrefix = "certificate-";
  if (id.starts_with(kPrefix)) {
    const std::string_view rest = std::string_view(id).substr(kPrefix.size());
    for (std::string_view item : kCertificateItems) {
      if (rest == item) {
        (void)emit_everywhere(*desktop.shell, "certificate-menu-select", item);
        return;
      }
    }
    return;
  }
  std::string_view label;
  if (id == "check-for-updates") label = kUpdater;
  if (id == "open-proxy-settings") label = kSettings;
  if (label.empty()) return;
  auto opened = open_aux_window(desktop, label);
  if (!opened) platform::print_stderr_line("open window failed: " + opened.error());
}

Result<> open_aux_window(Desktop& desktop, std::string_view label) {
  if (label != kSettings && label != kUpdater) return Error{"Unknown auxiliary window"};
  if (desktop.shell == nullptr || !desktop.shell->window(label)) return Error{"Window unavailable"};
  shell::Shell& shell = *desktop.shell;
  if (auto shown = shell.show(label); !shown) return shown;
  if (auto restored = shell.unminimize(label); !restored) return restored;
  if (auto focused = shell.set_focus(label); !focused) return focused;
  if (label == kUpdater)
    return emit_everywhere(shell, "app-menu-select", "check-for-updates", kUpdater);
  return {};
}

Result<> set_application_language(Desktop& desktop, std::string_view locale) {
  const bool chinese = platform::ascii_iequals(locale, "zh-cn");
  json menu = build_app_menu(chinese);
  rename_system_menu_items(menu, chinese);
  if (desktop.shell == nullptr) return Error{"Window unavailable"};
  desktop.shell->set_menu(std::move(menu), chinese ? "zh-CN" : "en");
  return {};
}

net::awaitable<Result<>> sync_window_appearance(std::shared_ptr<Desktop> desktop,
                                                std::string window,
                                                std::optional<std::string> theme) {
  if (window != kSettings && window != kUpdater) co_return Result<>();
  if (desktop->shell == nullptr) co_return Error{"Window unavailable"};
  std::optional<std::string> appearance;
  if (theme) {
    appearance = platform::ascii_iequals(*theme, "dark") ? "NSAppearanceNameDarkAqua"
                                                         : "NSAppearanceNameAqua";
  }
  ApplyAppearance step{desktop->shell, std::move(window), std::move(appearance)};
  co_return co_await net::co_spawn(desktop->main, std::move(step), net::use_awaitable);
}

}  // namespace brelvo::app
