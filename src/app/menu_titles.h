#pragma once
// The application menu's items and their titles in both languages, and the
// titles of items a native menu bar may add on its own.
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brelvo::app {

struct Titles {
  std::string_view english;
  std::string_view chinese;
  std::string_view pick(bool in_chinese) const { return in_chinese ? chinese : english; }
};

struct Item {
  enum class Kind { kCustom, kPredefined, kSeparator };
  Kind kind;
  std::string_view name;  // the custom id, or the predefined item's role
  Titles titles;
};

struct Submenu {
  Titles titles;
  std::vector<Item> items;
};

// The eight submenus in order.
const std::vector<Submenu>& menu_description();

// Re-titles, anywhere in `menu` (a menu model, submenus included, depth
// first), the items a native menu bar adds by itself ("AutoFill", "Start
// Dictation…", "Emoji & Symbols") into the chosen language. Other titles,
// and titles already in that language, stay.
void rename_system_menu_items(nlohmann::json& menu, bool chinese);

}  // namespace brelvo::app
