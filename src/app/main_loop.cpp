#include "app/main_loop.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/version.h"
#include "context/context.h"
#include "platform/paths.h"
#include "platform/stderr_line.h"

#if BRELVO_NATIVE_FRONT
#include "app/native_module.h"
#endif

namespace brelvo::app {

namespace net = boost::asio;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

FrontKind choose_front() {
  const std::string mode = env("BRELVO_UI");
  if (mode == "browser") return FrontKind::kBrowser;
  if (mode == "none") return FrontKind::kNone;
  const bool display = !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
  if (!display && mode != "native") return FrontKind::kNone;
#if BRELVO_NATIVE_FRONT
  auto module = native_module();
  Result<> opened = module ? (*module)->open_display() : Error{module.error()};
  if (opened) return FrontKind::kNative;
  platform::print_stderr_line("native window unavailable (" + opened.error() +
                              "); opening the browser instead");
#elif BRELVO_NATIVE_TURNED_OFF
  if (mode == "native")
    platform::print_stderr_line(
        "this build has no native window (it was configured without one); opening the browser "
        "instead");
#else
  if (mode == "native")
    platform::print_stderr_line(
        "this build has no native window (GTK 4 and WebKitGTK 6 were missing); opening the "
        "browser instead");
#endif
  return display ? FrontKind::kBrowser : FrontKind::kNone;
}

struct MainLoop::Impl {
  // The browser and none fronts. Never destroyed: a job still running on
  // the blocking pool at exit completes into its caller's executor after the
  // threads here are gone, and that executor must still exist then.
  net::io_context* io = nullptr;
  std::optional<net::signal_set> signals;
#if BRELVO_NATIVE_FRONT
  native::MainQueue* queue = nullptr;  // likewise never destroyed
#endif
};

MainLoop::MainLoop(FrontKind front) : impl_(std::make_unique<Impl>()) {
#if BRELVO_NATIVE_FRONT
  if (front == FrontKind::kNative) {
    // choose_front opened the module.
    impl_->queue = &native_module().value()->make_main_queue();
    return;
  }
#else
  (void)front;
#endif
  impl_->io = new net::io_context(1);
}

MainLoop::~MainLoop() {
  if (impl_->signals) impl_->signals->cancel();
#if BRELVO_NATIVE_FRONT
  if (impl_->queue != nullptr) impl_->queue->forget_signals();
#endif
}

net::any_io_executor MainLoop::executor() const {
#if BRELVO_NATIVE_FRONT
  if (impl_->queue != nullptr) return native::MainExecutor(*impl_->queue);
#endif
  return impl_->io->get_executor();
}

void MainLoop::on_signals(std::function<void()> handler) {
#if BRELVO_NATIVE_FRONT
  if (impl_->queue != nullptr) {
    impl_->queue->on_signals(std::move(handler));
    return;
  }
#endif
  impl_->signals.emplace(*impl_->io, SIGINT, SIGTERM);
  impl_->signals->async_wait(
      [handler = std::move(handler)](const boost::system::error_code& ec, int) {
        if (!ec) handler();
      });
}

void MainLoop::run() {
#if BRELVO_NATIVE_FRONT
  if (impl_->queue != nullptr) return impl_->queue->run();
#endif
  impl_->io->run();
}

void MainLoop::stop() {
#if BRELVO_NATIVE_FRONT
  if (impl_->queue != nullptr) return impl_->queue->quit();
#endif
  impl_->io->stop();
}

#if BRELVO_NATIVE_FRONT

namespace {

class ModuleWindows final : public NativeWindows {
 public:
  ModuleWindows(const native::Entry& module, std::shared_ptr<native::NativeFront> front)
      : module_(module), front_(std::move(front)) {}
  ~ModuleWindows() override { close(); }
  void close() override {
    if (front_) module_.close_front(*front_);
    front_.reset();
  }

 private:
  const native::Entry& module_;
  std::shared_ptr<native::NativeFront> front_;
};

}  // namespace

Result<std::unique_ptr<NativeWindows>> open_native_windows(
    shell::Shell& shell, std::function<void()> on_main_destroyed) {
  auto module = native_module();
  if (!module) return Error{module.error()};
  native::FrontOptions options;
  options.app_name = std::string(context::kProductName);
  options.app_version = std::string(base::kAppVersion);
  options.icon_name = std::string(context::kIdentifier);
  options.icon_svg = std::string(context::app_icon_svg());
  for (const context::WindowLayout& layout : context::window_layouts()) {
    native::WindowLayout made;
    made.label = std::string(layout.label);
    made.width = layout.size.width;
    made.height = layout.size.height;
    made.min_width = layout.min_size.width;
    made.min_height = layout.min_size.height;
    made.decorated = layout.decorations;
    made.centred = layout.placement == context::Placement::Centered;
    // The settings page closes on Escape; its window does so wherever the
    // focus is.
    made.escape_closes = layout.label == "settings";
    options.layouts.push_back(std::move(made));
  }
  // The pages' preferences live in their local storage.
  if (auto storage = platform::webview_dir()) options.storage_dir = *storage;
  options.on_main_destroyed = std::move(on_main_destroyed);
  auto started = (*module)->start_front(shell, std::move(options));
  if (!started) return Error{started.error()};
  return std::unique_ptr<NativeWindows>(new ModuleWindows(**module, std::move(started).value()));
}

#else

Result<std::unique_ptr<NativeWindows>> open_native_windows(shell::Shell&, std::function<void()>) {
  return Error{"this build has no native window"};
}

#endif

}  // namespace brelvo::app
