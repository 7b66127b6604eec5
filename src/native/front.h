#pragma once
// The native front: one GTK 4 window with a WebKitGTK web view per window of
// the shell, and the menu bar built from the shell's menu model.
//
// The shell's window records drive the real windows (shown, hidden,
// minimized, focused, title, theme and appearance, background) and the real
// windows' events feed the records: a close button is the shell's close
// request, focus and minimizing are reported back, and the main window's
// destruction asks the application to exit.
//
// Every window has the "app" actions of the menu's items, acting on that
// window: the menu bar's items and the standard shortcuts of the
// predefined ones (Ctrl+Q, Ctrl+W, Ctrl+M, F11 and the editing keys), which
// the menu shows. A key reaches the shortcuts only when the page leaves it
// alone, so the page's own shortcuts and the text fields' editing keys come
// first. The main window's theme decides GTK's dark or light look of the
// application (menus, dialogs, title bars); the last one chosen is kept
// under storage_dir, so the next start paints in it before the page loads. Each web view loads its
// page from the shell's loopback server with the session cookie put into WebKit's cookie store, so
// the token never appears in an address. Navigation away from the server's origin is refused (http
// and https addresses go to the user's browser through xdg-open); downloads, pop-ups, the web
// inspector and WebKit's own context menus are off.
//
// Threads: everything here runs on the main thread, the one that runs the
// GLib main loop (native/main_loop.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace brelvo::native {

// How a window is made. Sizes are logical pixels.
struct WindowLayout {
  std::string label;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;  // the desktop's title bar and buttons
  // Centred on its screen the first time it shows (X11; elsewhere the
  // compositor places every window).
  bool centred = false;
  // Escape that the page leaves alone asks to close the window, wherever
  // the focus is inside it.
  bool escape_closes = false;
};

struct FrontOptions {
  std::string app_name = "Brelvo";  // for the About item
  std::string app_version;
  // The windows' and the About dialog's icon: its name in the icon theme
  // and its SVG text. The text is written under storage_dir/icons (the
  // theme path the front adds) when it is not there already, so a build
  // that is not installed shows it too.
  std::string icon_name;
  std::string icon_svg;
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
Result<std::shared_ptr<NativeFront>> start_front(shell::Shell& shell, FrontOptions options);

// Destroys the windows without asking the application to exit, and detaches
// the front. Main thread.
void close_front(NativeFront& front);

}  // namespace brelvo::native
