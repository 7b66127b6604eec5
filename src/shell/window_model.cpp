#include <utility>

#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::shared_ptr<const std::string> event_frame(std::string_view event, const std::string& payload) {
  auto frame = std::make_shared<std::string>();
  frame->reserve(payload.size() + event.size() + 40);
  frame->append(R"({"t":"event","event":)")
      .append(json_string(event))
      .append(R"(,"payload":)")
      .append(payload.empty() ? std::string_view("null") : std::string_view(payload))
      .append("}");
  return frame;
}

nlohmann::json WindowRecord::to_json() const {
  return {{"label", label},
          {"title", title},
          {"url", url},
          {"visible", visible},
          {"minimized", minimized},
          {"focused", focused},
          {"theme", optional_text(theme)},
          {"background", optional_text(background)},
          {"appearance", optional_text(appearance)},
          {"locale", locale}};
}

bool Core::has_window(std::string_view label) const {
  std::lock_guard lock(mutex);
  for (const auto& r : records) {
    if (r.label == label) return true;
  }
  return false;
}

std::optional<std::string> Core::window_url(std::string_view label) const {
  std::lock_guard lock(mutex);
  for (const auto& r : records) {
    if (r.label == label) return r.url;
  }
  return std::nullopt;
}

std::shared_ptr<const std::string> Core::window_frame(std::string_view label) const {
  std::lock_guard lock(mutex);
  for (const auto& r : records) {
    if (r.label == label) {
      nlohmann::json state = {{"t", "window"}, {"state", r.to_json()}};
      return std::make_shared<const std::string>(state.dump());
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<const std::string>> Core::greeting(std::string_view label) {
  std::vector<std::shared_ptr<const std::string>> frames;
  if (auto frame = window_frame(label)) frames.push_back(std::move(frame));
  std::lock_guard lock(mutex);
  if (auto it = kept.find(label); it != kept.end()) {
    if (it->second.until > std::chrono::steady_clock::now()) {
      frames.push_back(it->second.frame);
    } else {
      kept.erase(it);
    }
  }
  return frames;
}

Result<> Core::emit_to(std::string_view label, std::string_view event, const std::string& payload,
                       bool keep) {
  if (!has_window(label)) return Error{std::string(kWindowUnavailable)};
  auto frame = event_frame(event, payload);
  if (keep) {
    std::lock_guard lock(mutex);
    kept.insert_or_assign(std::string(label), KeptEvent{frame, std::chrono::steady_clock::now() +
                                                                   std::chrono::seconds(5)});
  }
  send_to_label(std::string(label), std::move(frame));
  return {};
}

void Core::request_close(std::string label) {
  on_main([options = options, link = link, label = std::move(label)] {
    CloseRequest request{label, false};
    if (options->on_close_requested) options->on_close_requested(request);
    if (request.prevented) return;
    link->post([label](Core& core) {
      (void)core.emit_to(label, "window-close-requested", "null", false);
    });
  });
}

std::optional<WindowRecord> Shell::window(std::string_view label) const {
  std::lock_guard lock(impl_->core->mutex);
  for (const auto& r : impl_->core->records) {
    if (r.label == label) return r;
  }
  return std::nullopt;
}

std::vector<WindowRecord> Shell::windows() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->records;
}

Result<> Shell::show(std::string_view label) {
  return impl_->core->change_window(label, [](WindowRecord& r) { r.visible = true; });
}

Result<> Shell::hide(std::string_view label) {
  return impl_->core->change_window(label, [](WindowRecord& r) {
    r.visible = false;
    r.focused = false;
  });
}

Result<> Shell::minimize(std::string_view label) {
  return impl_->core->change_window(label, [](WindowRecord& r) {
    r.minimized = true;
    r.focused = false;
  });
}

Result<> Shell::unminimize(std::string_view label) {
  return impl_->core->change_window(label, [](WindowRecord& r) { r.minimized = false; });
}

Result<> Shell::set_focus(std::string_view label, const std::string& activation) {
  Core& core = *impl_->core;
  if (!core.has_window(label)) return Error{std::string(kWindowUnavailable)};
  std::vector<std::string> others;
  {
    std::lock_guard lock(core.mutex);
    for (const auto& r : core.records) {
      if (r.label != label && r.focused) others.push_back(r.label);
    }
  }
  for (const auto& other : others) {
    (void)core.change_window(other, [](WindowRecord& r) { r.focused = false; });
  }
  auto focused = core.change_window(label, [](WindowRecord& r) { r.focused = true; });
  if (focused && !activation.empty())
    core.to_front(
        [label = std::string(label), activation](Front& f) { f.activation(label, activation); });
  return focused;
}

Result<> Shell::lose_focus(std::string_view label) {
  return impl_->core->change_window(label, [](WindowRecord& r) { r.focused = false; });
}

Result<> Shell::set_fullscreen(std::string_view label, bool fullscreen) {
  Core& core = *impl_->core;
  std::lock_guard lock(core.mutex);
  for (auto& r : core.records) {
    if (r.label != label) continue;
    r.fullscreen = fullscreen;
    return {};
  }
  return Error{std::string(kWindowUnavailable)};
}

Result<> Shell::set_title(std::string_view label, std::string title) {
  return impl_->core->change_window(label,
                                    [&title](WindowRecord& r) { r.title = std::move(title); });
}

Result<> Shell::set_appearance(std::string_view label, std::optional<std::string> appearance) {
  return impl_->core->change_window(
      label, [&appearance](WindowRecord& r) { r.appearance = std::move(appearance); });
}

Result<> Shell::emit(std::string_view event, const std::string& json_payload) {
  impl_->core->send_to_all(event_frame(event, json_payload));
  return {};
}

Result<> Shell::emit_to(std::string_view label, std::string_view event,
                        const std::string& json_payload, bool keep) {
  return impl_->core->emit_to(label, event, json_payload, keep);
}

void Shell::set_menu(nlohmann::json menu, std::string language) {
  Core& core = *impl_->core;
  std::vector<std::string> labels;
  {
    std::lock_guard lock(core.mutex);
    core.menu = std::move(menu);
    core.language = std::move(language);
    for (const auto& r : core.records) labels.push_back(r.label);
  }
  for (const auto& label : labels) {
    (void)core.change_window(label, [&core](WindowRecord& r) { r.locale = core.language; });
  }
  core.to_front([](Front& f) { f.menu_changed(); });
}

nlohmann::json Shell::menu() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->menu;
}

std::string Shell::menu_language() const {
  std::lock_guard lock(impl_->core->mutex);
  return impl_->core->language;
}

}  // namespace brelvo::shell
