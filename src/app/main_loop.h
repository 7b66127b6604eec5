#pragma once
// The main thread's event loop and the front that shows the windows.
//
// With the native front the loop is GLib's (GTK runs there) and the main
// executor queues its work on it; otherwise it is an io_context of its own.
// Either way the main executor runs one item at a time on the main thread,
// and the loop sleeps until work or an event arrives.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.h"

namespace brelvo::shell {
class Shell;
}

namespace brelvo::app {

enum class FrontKind {
  kNative,   // GTK windows (this build has them and a display opened)
  kBrowser,  // the main page opened in the user's browser
  kNone,     // the address printed
};

// BRELVO_UI ("native", "browser" or "none"; by default native when a
// display is present and this build has the native front, else browser with
// a display, else none). For the native front, opens its module
// (app/native_module.h) and through it the display; when either fails it
// says so on standard error, with the reason, and falls back to the browser.
FrontKind choose_front();

class MainLoop {
 public:
  explicit MainLoop(FrontKind front);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  boost::asio::any_io_executor executor() const;
  // Calls `handler` on the main thread at SIGINT or SIGTERM.
  void on_signals(std::function<void()> handler);
  // Runs the loop until stop() (main thread).
  void run();
  // Ends run() after the item running now. Main thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The native windows of `shell`, their menu bar and their events; a no-op
// handle without the native front. Main thread.
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // Destroys the windows (without an exit request).
  virtual void close() = 0;
};
// Opens them; `on_main_destroyed` runs when the main window is destroyed
// by the desktop. Fails with the front's reason.
Result<std::unique_ptr<NativeWindows>> open_native_windows(shell::Shell& shell,
                                                           std::function<void()> on_main_destroyed);

}  // namespace brelvo::app
