#include "context/context.h"

#include "base/version.h"
#include "context/embedded_assets.h"

#ifndef BRELVO_UPDATE_ENDPOINT
#define BRELVO_UPDATE_ENDPOINT ""
#endif
#ifndef BRELVO_UPDATE_PUBKEY
#define BRELVO_UPDATE_PUBKEY ""
#endif

namespace brelvo::context {

namespace {

constexpr WindowLayout kLayouts[] = {
    {.label = "main",
     .size = {1280, 780},
     .min_size = {800, 560},
     .placement = Placement::System,
     .decorations = true,
     .title_bar_style = TitleBarStyle::Overlay,
     .title_hidden = true,
     .buttons_position = Point{13, 22},
     .background_throttling = true},
    {.label = "settings",
     .size = {780, 620},
     .min_size = {780, 480},
     .placement = Placement::Centered,
     .decorations = false,
     .title_bar_style = TitleBarStyle::Standard,
     .title_hidden = false,
     .buttons_position = std::nullopt,
     .background_throttling = true},
    {.label = "updater",
     .size = {560, 620},
     .min_size = {560, 480},
     .placement = Placement::Centered,
     .decorations = false,
     .title_bar_style = TitleBarStyle::Standard,
     .title_hidden = false,
     .buttons_position = std::nullopt,
     .background_throttling = false},
};

}  // namespace

std::string_view version() { return base::kAppVersion; }

std::vector<shell::WindowDefinition> windows() {
  return {
      {.label = "main", .url = "/index.html", .title = "Brelvo", .visible = true, .focused = true},
      {.label = "settings",
       .url = "/index.html?window=settings",
       .title = "Settings \u2014 Brelvo",
       .visible = false,
       .focused = false},
      {.label = "updater",
       .url = "/index.html?window=updater",
       .title = "Software Update \u2014 Brelvo",
       .visible = false,
       .focused = false},
  };
}

std::span<const WindowLayout> window_layouts() { return kLayouts; }

UpdaterSettings updater() {
  return {.endpoint = BRELVO_UPDATE_ENDPOINT,
          .pubkey = BRELVO_UPDATE_PUBKEY,
          .install_mode = "passive"};
}

std::span<const shell::Asset> assets() { return generated::embedded_assets(); }

}  // namespace brelvo::context
