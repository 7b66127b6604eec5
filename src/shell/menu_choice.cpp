// Menu choices, from the menu endpoint or a native menu bar: one road for both.
#include <utility>

#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

// A custom item with `id` anywhere in the menu model.
bool menu_has_item(const nlohmann::json& node, const std::string& id) {
  if (node.is_array()) {
    for (const auto& child : node) {
      if (menu_has_item(child, id)) return true;
    }
    return false;
  }
  if (!node.is_object()) return false;
  if (node.value("kind", "") == "custom" && node.contains("id") && node["id"] == id) return true;
  if (auto items = node.find("items"); items != node.end()) return menu_has_item(*items, id);
  return false;
}

}  // namespace

std::optional<std::string> Core::focused_window() const {
  std::lock_guard lock(mutex);
  for (const auto& r : records) {
    if (r.focused) return r.label;
  }
  return std::nullopt;
}

bool Core::choose_item(const std::string& id) {
  {
    std::lock_guard lock(mutex);
    if (!menu_has_item(menu, id)) return false;
  }
  on_main([options = options, id] {
    if (options->on_menu) options->on_menu(id);
  });
  return true;
}

void Core::choose_role(const std::string& role) {
  if (role == "quit") {
    on_main([options = options] {
      if (options->on_exit_requested) options->on_exit_requested(false);
    });
  } else if (role == "close-window") {
    if (auto label = focused_window()) request_close(*label);
  } else if (role == "minimize") {
    if (auto label = focused_window()) {
      (void)change_window(*label, [](WindowRecord& r) {
        r.minimized = true;
        r.focused = false;
      });
    }
  } else {
    to_front([role](Front& f) { f.menu_role(role); });
  }
}

bool Shell::choose_menu_item(const std::string& id) { return impl_->core->choose_item(id); }

void Shell::choose_menu_role(const std::string& role) { impl_->core->choose_role(role); }

bool Shell::request_close(std::string_view label) {
  if (!impl_->core->has_window(label)) return false;
  impl_->core->request_close(std::string(label));
  return true;
}

void Shell::attach_front(std::shared_ptr<Front> front) {
  std::lock_guard lock(impl_->core->mutex);
  impl_->core->front = std::move(front);
}

}  // namespace brelvo::shell
