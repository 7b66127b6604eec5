// The menu bar: a GTK menu model made from the shell's menu model, and the
// actions its items activate.
#include <array>
#include <string>
#include <string_view>

#include "platform/shell/native/front_impl.h"

namespace brelvo::platform::shell::native {

namespace {

// Every predefined role of the menu model, and whether this front does
// something with it (the others are shown greyed out).
struct Role {
  std::string_view name;
  bool enabled;
};
constexpr std::array kRoles = {
    Role{"about", true},        Role{"services", false},   Role{"hide", true},
    Role{"hide-others", false}, Role{"show-all", false},   Role{"quit", true},
    Role{"close-window", true}, Role{"undo", true},        Role{"redo", true},
    Role{"cut", true},          Role{"copy", true},        Role{"paste", true},
    Role{"select-all", true},   Role{"full-screen", true}, Role{"minimize", true},
    Role{"maximize", true},
};

bool known_role(std::string_view role) {
  for (const Role& r : kRoles) {
    if (r.name == role) return true;
  }
  return false;
}

std::string text_of(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One submenu: its items in sections, a separator starting a new section.
GMenu* build_submenu(const nlohmann::json& items) {
  GMenu* submenu = g_menu_new();
  GMenu* section = g_menu_new();
  auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string kind = text_of(item, "kind");
    const std::string title = text_of(item, "title");
    if (kind == "separator") {
      flush();
    } else if (kind == "custom") {
      GMenuItem* entry = g_menu_item_new(title.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(entry, "app.custom",
                                              g_variant_new_string(text_of(item, "id").c_str()));
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    } else if (kind == "predefined") {
      const std::string role = text_of(item, "role");
      if (!known_role(role)) continue;
      const std::string action = "app." + role;
      g_menu_append(section, title.c_str(), action.c_str());
    }
  }
  flush();
  g_object_unref(section);
  return submenu;
}

void on_custom(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* front = static_cast<NativeFront*>(data);
  front->shell().choose_menu_item(g_variant_get_string(parameter, nullptr));
}

void on_role(GSimpleAction* action, GVariant*, gpointer data) {
  auto* front = static_cast<NativeFront*>(data);
  front->shell().choose_menu_role(g_action_get_name(G_ACTION(action)));
}

}  // namespace

GMenuModel* build_menu_model(const nlohmann::json& menu) {
  GMenu* bar = g_menu_new();
  if (menu.is_array()) {
    for (const auto& submenu : menu) {
      if (!submenu.is_object()) continue;
      auto items = submenu.find("items");
      if (items == submenu.end() || !items->is_array()) continue;
      GMenu* built = build_submenu(*items);
      g_menu_append_submenu(bar, text_of(submenu, "title").c_str(), G_MENU_MODEL(built));
      g_object_unref(built);
    }
  }
  return G_MENU_MODEL(bar);
}

GSimpleActionGroup* make_menu_actions(NativeFront& front) {
  GSimpleActionGroup* group = g_simple_action_group_new();
  GSimpleAction* custom = g_simple_action_new("custom", G_VARIANT_TYPE_STRING);
  g_signal_connect(custom, "activate", G_CALLBACK(on_custom), &front);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(custom));
  g_object_unref(custom);
  for (const Role& role : kRoles) {
    const std::string name(role.name);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, role.enabled);
    g_signal_connect(action, "activate", G_CALLBACK(on_role), &front);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
  }
  return group;
}

}  // namespace brelvo::platform::shell::native
