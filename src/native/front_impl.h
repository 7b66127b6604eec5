#pragma once
// The native front's inner parts, shared by its source files only. Main
// thread only.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/front.h"

namespace brelvo::native {

// The last primary-button press in a window, for a page's drag request.
struct Press {
  GdkDevice* device = nullptr;  // a reference is held while set
  int button = 0;
  double x = 0;
  double y = 0;
  guint32 time = 0;
};

struct NativeWindow {
  NativeFront* front = nullptr;
  WindowLayout layout;
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;
  GtkWidget* menu_bar = nullptr;          // the menu window only
  GSimpleActionGroup* actions = nullptr;  // "app", acting on this window
  bool placed = false;                    // shown once already
  bool centre_when_mapped = false;        // placed once the desktop maps it
  shell::WindowRecord applied;            // the record as last applied
  bool minimized = false;                 // GDK's minimized state as last reported
  gulong state_handler = 0;
  std::optional<Press> press;
  // The activation token of the launch that asked for the next present.
  std::string activation;
};

class NativeFront final : public shell::Front, public std::enable_shared_from_this<NativeFront> {
 public:
  NativeFront(shell::Shell& shell, FrontOptions options)
      : shell_(shell), options_(std::move(options)) {}
  ~NativeFront() override;

  Result<> start();
  void close();

  // Front
  void window_changed(const std::string& label) override;
  void menu_changed() override;
  void menu_role(const std::string& role) override;
  void start_dragging(const std::string& label) override;
  void activation(const std::string& label, const std::string& token) override;

  shell::Shell& shell() { return shell_; }
  bool closing() const { return closing_; }
  const FrontOptions& options() const { return options_; }
  std::uint16_t port() const { return shell_.port(); }
  // The main window's look as last chosen ("dark" or "light"), kept
  // between starts.
  const std::optional<std::string>& kept_look() const { return kept_look_; }

  // The session cookie is in WebKit's store: loads the pages and applies
  // every record.
  void cookie_ready();
  // Loads the page of every window (but the main one's, with `but_main`),
  // or of one.
  void load_pages(bool but_main);
  void load_page(NativeWindow& w);
  static void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  // A menu item or shortcut of a predefined role, chosen in `w`; the
  // keyboard focus goes back to the page.
  void act(NativeWindow& w, const std::string& role);
  // Centres `w` on its monitor (X11 only), once mapped: a window manager
  // moves the frame it put the window in then.
  void centre(NativeWindow& w);
  // The real windows' events (front.cpp).
  void on_active_changed(NativeWindow& w);
  void on_state_changed(NativeWindow& w);
  void on_fullscreen_changed(NativeWindow& w);
  void on_destroyed(NativeWindow& w);

 private:
  NativeWindow* find(std::string_view label);
  // The focused window of the records, else the one of ours that was
  // active last (a menu's popover holds the focus while it is open).
  NativeWindow* focused();
  // `named`: the record's look changed (not only its background).
  void apply_look(NativeWindow& w, const shell::WindowRecord& record, bool named);
  // GTK's dark or light look for the whole application: the main window's
  // look, else the one kept from the last start, else the desktop's.
  void apply_application_look();
  // Shows, un-minimizes, raises and focuses `w` with a fresh timestamp, so
  // the window manager's focus-stealing prevention lets it come forward,
  // handing the window system the activation token of the launch that
  // asked for it, when there is one.
  void present(NativeWindow& w);
  void install_icon();

  shell::Shell& shell_;
  FrontOptions options_;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  bool closing_ = false;
  std::string last_active_;               // label of the window active last
  std::optional<std::string> kept_look_;  // "dark" or "light" of the last start
};

// --- web_view.cpp
// A web view of `session` with the front's settings and policies; the
// first view of the front is `related` to none, the others share its web
// process.
WebKitWebView* make_web_view(NativeFront& front, WebKitNetworkSession* session,
                             WebKitSettings* settings, WebKitWebView* related);
WebKitSettings* make_web_settings();
// Refuses downloads of the whole session.
void refuse_downloads(WebKitNetworkSession* session);
// The page address of `url` (a path of the server) on the loopback server.
std::string page_address(std::uint16_t port, const std::string& url);

// --- menu_bar.cpp
// The GTK menu model of the shell's menu model: custom items activate
// "app.custom" with their id, predefined ones "app.<role>".
GMenuModel* build_menu_model(const nlohmann::json& menu);
// The "app" actions of window `w`: custom items and every predefined role.
GSimpleActionGroup* make_menu_actions(NativeWindow& w);
// The standard shortcuts of the predefined roles, for a window with the
// "app" actions; in the bubble phase, so they see only the keys the
// window's web view did not handle.
GtkEventController* make_shortcuts(bool escape_closes);
// The standard shortcut of a predefined role, in GTK's accelerator syntax;
// null for none.
const char* accel_of(std::string_view role);

}  // namespace brelvo::native
