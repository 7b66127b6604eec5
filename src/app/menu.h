#pragma once
// The application menu in English or Chinese, what its items do, the two
// auxiliary windows, the menu language and the native appearance of the
// auxiliary windows.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app {

struct Desktop;

// The eight submenus as the shell's menu model (shell/shell.h).
nlohmann::json build_app_menu(bool chinese);

// A chosen custom item: emits "app-menu-select" or "certificate-menu-select"
// to every window, or opens an auxiliary window ("open window failed: {}" on
// standard error when that fails). Unknown ids do nothing.
void on_menu_event(Desktop& desktop, const std::string& id);

// Shows, un-minimizes and focuses "settings" or "updater"; for "updater"
// then emits "app-menu-select" "check-for-updates". Fails with "Unknown
// auxiliary window" for another label, "Window unavailable" when the shell
// has no such window, or the shell's text of the step that failed.
Result<> open_aux_window(Desktop& desktop, std::string_view label);

// Chinese exactly when `locale` is "zh-cn" in any letter case; rebuilds and
// installs the menu in that language.
Result<> set_application_language(Desktop& desktop, std::string_view locale);

// For the "settings" and "updater" windows records the native appearance
// ("NSAppearanceNameDarkAqua" for a theme "dark" in any letter case,
// "NSAppearanceNameAqua" for any other text, none for no theme); the main
// window is left as it is.
boost::asio::awaitable<Result<>> sync_window_appearance(std::shared_ptr<Desktop> desktop,
                                                        std::string window,
                                                        std::optional<std::string> theme);

}  // namespace brelvo::app
