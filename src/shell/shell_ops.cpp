#include <utility>

#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

// A text member of `args`; none when absent or not text.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The payload member as JSON text ("null" when absent).
std::string payload_arg(const nlohmann::json& args) {
  if (!args.is_object()) return "null";
  auto it = args.find("payload");
  if (it == args.end()) return "null";
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool granted(const Permissions& permissions, const std::string& op, const std::string& label) {
  auto it = permissions.find(op);
  return it != permissions.end() && it->second.contains(label);
}

void answer_result(const Reply& reply, const Result<>& done) {
  if (done) {
    reply.ok("null");
  } else {
    reply.fail(done.error());
  }
}

}  // namespace

void perform_shell_op(Core& core, const std::string& label, const std::string& op,
                      const nlohmann::json& args, const Reply& reply) {
  if (!granted(core.options->permissions, op, label)) {
    reply.fail(op + " not allowed on window " + label);
    return;
  }
  auto record = [&]() -> std::optional<WindowRecord> {
    std::lock_guard lock(core.mutex);
    for (const auto& r : core.records) {
      if (r.label == label) return r;
    }
    return std::nullopt;
  };
  auto answer_bool = [&](bool WindowRecord::*field) {
    auto r = record();
    if (!r) return reply.fail(std::string(kWindowUnavailable));
    reply.ok((*r).*field ? "true" : "false");
  };

  if (op == "app.version") return reply.ok(json_string(core.options->app_version));
  if (op == "app.name") return reply.ok(json_string(core.options->app_name));
  if (op == "app.identifier") return reply.ok(json_string("dev.brelvo.desktop"));
  if (op == "event.listen" || op == "event.unlisten") return reply.ok("null");
  if (op == "event.emit") {
    auto event = text_arg(args, "event");
    if (!event) return reply.fail("event.emit needs an event name");
    core.send_to_all(event_frame(*event, payload_arg(args)));
    return reply.ok("null");
  }
  if (op == "event.emitTo") {
    auto event = text_arg(args, "event");
    auto target = text_arg(args, "target");
    if (!event || !target) return reply.fail("event.emitTo needs a target and an event name");
    return answer_result(reply, core.emit_to(*target, *event, payload_arg(args), false));
  }
  if (op == "window.isVisible") return answer_bool(&WindowRecord::visible);
  if (op == "window.isMinimized") return answer_bool(&WindowRecord::minimized);
  if (op == "window.isFocused") return answer_bool(&WindowRecord::focused);
  if (op == "window.isFullscreen") return answer_bool(&WindowRecord::fullscreen);
  if (op == "window.isMaximized") return reply.ok("false");
  if (op == "window.title") {
    auto r = record();
    if (!r) return reply.fail(std::string(kWindowUnavailable));
    return reply.ok(json_string(r->title));
  }
  if (op == "window.theme") {
    auto r = record();
    if (!r) return reply.fail(std::string(kWindowUnavailable));
    return reply.ok(r->theme ? json_string(*r->theme) : "null");
  }
  if (op == "window.hide") {
    return answer_result(reply, core.change_window(label, [](WindowRecord& r) {
      r.visible = false;
      r.focused = false;
    }));
  }
  if (op == "window.setTitle") {
    auto title = text_arg(args, "title");
    if (!title) return reply.fail("window.setTitle needs a title");
    return answer_result(
        reply, core.change_window(label, [&title](WindowRecord& r) { r.title = *title; }));
  }
  if (op == "window.setTheme") {
    std::optional<std::string> theme = text_arg(args, "theme");
    if (theme && *theme != "light" && *theme != "dark")
      return reply.fail("window.setTheme takes \"light\", \"dark\" or null");
    return answer_result(reply,
                         core.change_window(label, [&theme](WindowRecord& r) { r.theme = theme; }));
  }
  if (op == "window.setBackgroundColor") {
    std::optional<std::string> color;
    if (args.is_object()) {
      auto it = args.find("color");
      if (it != args.end() && it->is_string()) {
        color = it->get<std::string>();
      } else if (it != args.end() && !it->is_null()) {
        color = it->dump();  // an [r, g, b, a] tuple, kept as given
      }
    }
    return answer_result(
        reply, core.change_window(label, [&color](WindowRecord& r) { r.background = color; }));
  }
  if (op == "window.startDragging") {
    core.to_front([label](Front& f) { f.start_dragging(label); });
    return reply.ok("null");
  }
  if (op == "window.toggleMaximize") return reply.ok("null");
  if (op == "updater.check" || op == "updater.download" || op == "updater.install" ||
      op == "updater.downloadAndInstall" || op == "resources.close") {
    if (!core.options->on_updater) return reply.fail("Software updates are not configured");
    core.on_main([options = core.options, label, op, args, reply] {
      options->on_updater(label, op, args, reply);
    });
    return;
  }
  if (op == "process.relaunch") {
    reply.ok("null");
    // The reply's write was posted from this (the server's) thread, where it
    // waits in the thread's private queue until this handler ends; the main
    // thread's stop, posted from there, could overtake it and find nothing to
    // flush. Asking the main thread from the server's queue keeps the order:
    // the reply is queued on its page before the stop can begin.
    core.link->post([](Core& server) {
      server.on_main([options = server.options] {
        if (options->on_exit_requested) options->on_exit_requested(true);
      });
    });
    return;
  }
  reply.fail(op + " is not supported by this shell");
}

}  // namespace brelvo::shell
