#pragma once
// The native front's inner parts, shared by its source files only. Main
// thread only.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/native/front.h"

namespace brelvo::platform::shell::native {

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
  GtkWidget* menu_bar = nullptr;  // the menu window only
  WindowRecord applied;           // the record as last applied
  bool minimized = false;         // GDK's minimized state as last reported
  gulong state_handler = 0;
  std::optional<Press> press;
};

class NativeFront final : public Front, public std::enable_shared_from_this<NativeFront> {
 public:
  NativeFront(Shell& shell, FrontOptions options) : shell_(shell), options_(std::move(options)) {}
  ~NativeFront() override;

  Result<> start();
  void close();

  // Front
  void window_changed(const std::string& label) override;
  void menu_changed() override;
  void menu_role(const std::string& role) override;
  void start_dragging(const std::string& label) override;

  Shell& shell() { return shell_; }
  bool closing() const { return closing_; }
  const FrontOptions& options() const { return options_; }
  std::uint16_t port() const { return shell_.port(); }

  // The session cookie is in WebKit's store: loads the pages and applies
  // every record.
  void cookie_ready();
  // Loads the page of every window (but the main one's, with `but_main`),
  // or of one.
  void load_pages(bool but_main);
  void load_page(NativeWindow& w);
  static void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  // The real windows' events (front.cpp).
  void on_active_changed(NativeWindow& w);
  void on_state_changed(NativeWindow& w);
  void on_destroyed(NativeWindow& w);

 private:
  NativeWindow* find(std::string_view label);
  NativeWindow* focused();
  void apply_look(NativeWindow& w, const WindowRecord& record);

  Shell& shell_;
  FrontOptions options_;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GSimpleActionGroup* actions_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  bool closing_ = false;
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
// The "app" actions: custom items and every predefined role.
GSimpleActionGroup* make_menu_actions(NativeFront& front);

}  // namespace brelvo::platform::shell::native
