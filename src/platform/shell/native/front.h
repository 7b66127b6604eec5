#pragma once
// The native front: one GTK 4 window with a WebKitGTK web view per window of
// the shell, and the menu bar built from the shell's menu model.
//
// The shell's window records drive the real windows (shown, hidden,
// minimized, focused, title, theme and appearance, background) and the real
// windows' events feed the records: a close button is the shell's close
// request, focus and minimizing are reported back, and the main window's
// destruction asks the application to exit. Each web view loads its page
// from the shell's loopback server with the session cookie put into WebKit's
// cookie store, so the token never appears in an address. Navigation away
// from the server's origin is refused (http and https addresses go to the
// user's browser through xdg-open); downloads, pop-ups, the web inspector
// and WebKit's own context menus are off.
//
// Threads: everything here runs on the main thread, the one that runs the
// GLib main loop (native/main_loop.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell/shell.h"

namespace brelvo::platform::shell::native {

// How a window is made. Sizes are logical pixels.
struct WindowLayout {
  std::string label;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;  // the desktop's title bar and buttons
};

struct FrontOptions {
  std::string app_name = "Brelvo";  // for the About item
  std::string app_version;
  std::vector<WindowLayout> layouts;  // one per window of the shell
  // The window that carries the menu bar.
  std::string menu_window = "main";
  // Where the pages' stored data (local storage and the like, under data/)
  // and WebKit's cache (under cache/) are kept between starts; both are
  // created 0700. The session cookie is never written there. Empty, or when
  // the directories cannot be made: nothing of the pages is kept on disk.
  std::filesystem::path storage_dir;
  // The main window was destroyed other than by close() (main thread).
  std::function<void()> on_main_destroyed;
};

// Initializes GTK on the calling (main) thread. Fails when no display can
// be opened.
Result<> open_display();

class NativeFront;

// Makes the windows (hidden), loads their pages, attaches the front to
// `shell` and applies the current records. `shell` must outlive the front.
// Main thread, after open_display.
Result<std::shared_ptr<NativeFront>> start_front(Shell& shell, FrontOptions options);

// Destroys the windows without asking the application to exit, and detaches
// the front. Main thread.
void close_front(NativeFront& front);

}  // namespace brelvo::platform::shell::native
