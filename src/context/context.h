#pragma once
// The application context: the fixed description of the desktop application
// that the shell is started with (identity, windows, the shell operations
// the pages may use, the updater's settings and the embedded page). Data
// only: every call returns constant values, cannot fail and may run on any
// thread.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace brelvo::context {

inline constexpr std::string_view kProductName = "Brelvo";
inline constexpr std::string_view kIdentifier = "dev.brelvo.desktop";
// The application's version (base::kAppVersion).
std::string_view version();

// Window settings that the loopback shell does not use but a native front
// does. Sizes and positions are logical pixels.
struct Size {
  int width = 0;
  int height = 0;
};
struct Point {
  int x = 0;
  int y = 0;
};
enum class Placement { System, Centered };
// Overlay: the title bar is transparent and the page extends under it.
enum class TitleBarStyle { Standard, Overlay };

struct WindowLayout {
  std::string_view label;
  Size size;
  Size min_size;  // no maximum size
  Placement placement = Placement::System;
  bool decorations = true;  // title bar, frame and system window buttons
  TitleBarStyle title_bar_style = TitleBarStyle::Standard;
  bool title_hidden = false;
  std::optional<Point> buttons_position;  // none: the system's place
  bool background_throttling = true;      // false: timers run at full rate when hidden
};

// The application's icon as SVG text (packaging/icons), named kIdentifier
// in an icon theme.
std::string_view app_icon_svg();

// The three windows, in the order main, settings, updater.
std::vector<shell::WindowDefinition> windows();
std::span<const WindowLayout> window_layouts();

// The shell operations the pages may use, each granted to all three windows.
shell::Permissions permissions();

// The software updater's settings. Endpoint and key come from the build
// (empty by default: updates are then not configured).
struct UpdaterSettings {
  std::string_view endpoint;      // the update manifest's address
  std::string_view pubkey;        // base64 of the signature key's text form
  std::string_view install_mode;  // "passive"
};
UpdaterSettings updater();

// The embedded page: every file of the built interface, gzip-compressed at
// build time. The table lives as long as the process.
std::span<const shell::Asset> assets();

}  // namespace brelvo::context
