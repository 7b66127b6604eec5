// The menu bar: a GTK menu model made from the shell's menu model, and the
// actions its items activate.
#include <array>
#include <string>
#include <string_view>

#include "native/front_impl.h"

namespace brelvo::native {

namespace {

// Every predefined role of the menu model, whether this front does
// something with it (the others are shown greyed out), and GTK's standard
// shortcut for it.
struct Role {
  std::string_view name;
  bool enabled;
  const char* accel = nullptr;
};
constexpr std::array kRoles = {
    Role{"about", true},
    Role{"services", false},
    Role{"hide", true},
    Role{"hide-others", false},
    Role{"show-all", false},
    Role{"quit", true, "<Control>q"},
    Role{"close-window", true, "<Control>w"},
    Role{"undo", true, "<Control>z"},
    Role{"redo", true, "<Control><Shift>z"},
    Role{"cut", true, "<Control>x"},
    Role{"copy", true, "<Control>c"},
    Role{"paste", true, "<Control>v"},
    Role{"select-all", true, "<Control>a"},
    Role{"full-screen", true, "F11"},
    Role{"minimize", true, "<Control>m"},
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
      GMenuItem* entry = g_menu_item_new(title.c_str(), action.c_str());
      // Shown beside the title; the window's shortcut controller acts on it.
      if (const char* accel = accel_of(role)) g_menu_item_set_attribute(entry, "accel", "s", accel);
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
  }
  flush();
  g_object_unref(section);
  return submenu;
}

void on_custom(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->shell().choose_menu_item(g_variant_get_string(parameter, nullptr));
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

void on_role(GSimpleAction* action, GVariant*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->act(*w, g_action_get_name(G_ACTION(action)));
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

const char* accel_of(std::string_view role) {
  for (const Role& r : kRoles) {
    if (r.name == role) return r.accel;
  }
  return nullptr;
}

GtkEventController* make_shortcuts(bool escape_closes) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // The web view hands on the key presses its page did not handle; in the
  // bubble phase the shortcuts get those only.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
  auto add = [controller](const char* trigger, std::string_view role) {
    const std::string action = "app." + std::string(role);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                         gtk_named_action_new(action.c_str())));
  };
  for (const Role& role : kRoles) {
    if (role.accel != nullptr) add(role.accel, role.name);
  }
  if (escape_closes) add("Escape", "close-window");
  return controller;
}

GSimpleActionGroup* make_menu_actions(NativeWindow& w) {
  GSimpleActionGroup* group = g_simple_action_group_new();
  GSimpleAction* custom = g_simple_action_new("custom", G_VARIANT_TYPE_STRING);
  g_signal_connect(custom, "activate", G_CALLBACK(on_custom), &w);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(custom));
  g_object_unref(custom);
  for (const Role& role : kRoles) {
    const std::string name(role.name);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, role.enabled);
    g_signal_connect(action, "activate", G_CALLBACK(on_role), &w);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
  }
  return group;
}

}  // namespace brelvo::native
