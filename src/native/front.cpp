#include "native/front.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <filesystem>
#include <utility>

#include "native/front_impl.h"
#include "native/page_resources.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace brelvo::native {

namespace {

// The page names its appearance as the desktop does; any other than the
// dark one is light.
constexpr std::string_view kDarkAppearance = "NSAppearanceNameDarkAqua";

// The file under storage_dir that keeps the main window's last look.
constexpr const char* kLookFile = "look";

// Window backgrounds before a page paints, and around it.
constexpr const char* kCss =
    "window.brelvo-dark { background-color: #04161B; color: #E6F2EF; }\n"
    "window.brelvo-light { background-color: #FFFFFF; color: #1B1B1B; }\n";

// "dark", "light" or none (the desktop's own): the page's appearance of the
// window wins over its theme.
std::optional<std::string> look_of(const shell::WindowRecord& record) {
  if (record.appearance) return *record.appearance == kDarkAppearance ? "dark" : "light";
  if (record.theme) return *record.theme;
  return std::nullopt;
}

// The view's background for a look, before the page paints.
GdkRGBA background_of(const std::optional<std::string>& look) {
  if (look == "dark") return GdkRGBA{0.016f, 0.086f, 0.106f, 1.0f};
  return GdkRGBA{1.0f, 1.0f, 1.0f, 1.0f};
}

// The title bar's variant that the window manager draws: dark, light, or
// the desktop's.
void set_theme_variant(GtkWindow* window, const std::optional<std::string>& look) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface))
    gdk_x11_surface_set_theme_variant(surface, look ? look->c_str() : nullptr);
#else
  (void)window;
  (void)look;
#endif
}

// A CSS colour, or the page's [r, g, b, a] (0-255) as JSON text.
std::optional<GdkRGBA> colour_of(const std::string& text) {
  GdkRGBA rgba;
  if (gdk_rgba_parse(&rgba, text.c_str())) return rgba;
  nlohmann::json tuple = nlohmann::json::parse(text, nullptr, false);
  if (!tuple.is_array() || tuple.size() < 3 || tuple.size() > 4) return std::nullopt;
  float parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < tuple.size(); ++i) {
    if (!tuple[i].is_number()) return std::nullopt;
    parts[i] = tuple[i].get<float>();
  }
  return GdkRGBA{parts[0] / 255.0f, parts[1] / 255.0f, parts[2] / 255.0f, parts[3] / 255.0f};
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (w->front->closing()) return FALSE;
  // The shell decides: main minimizes, the auxiliary pages hide themselves.
  w->front->shell().request_close(w->layout.label);
  return TRUE;
}

void on_active(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->on_active_changed(*w);
}

void on_fullscreened(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->on_fullscreen_changed(*w);
}

void on_state(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->on_state_changed(*w);
}

// The window is on a monitor: the window manager has placed it.
void on_enter_monitor(GdkSurface*, GdkMonitor*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  if (!w->centre_when_mapped) return;
  w->centre_when_mapped = false;
  w->front->centre(*w);
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface != nullptr && w->state_handler == 0) {
    w->state_handler = g_signal_connect(surface, "notify::state", G_CALLBACK(on_state), w);
    g_signal_connect(surface, "enter-monitor", G_CALLBACK(on_enter_monitor), w);
  }
  auto look = look_of(w->applied);
  set_theme_variant(w->window, look ? look : w->front->kept_look());
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->front->on_destroyed(*w);
}

// Keeps the last primary-button press for a page's drag request.
gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    if (w->press) g_object_unref(w->press->device);
    Press press;
    press.device = GDK_DEVICE(g_object_ref(gdk_event_get_device(event)));
    press.button = static_cast<int>(gdk_button_event_get_button(event));
    gdk_event_get_position(event, &press.x, &press.y);
    press.time = gdk_event_get_time(event);
    w->press = press;
  } else if (type == GDK_BUTTON_RELEASE && w->press) {
    g_object_unref(w->press->device);
    w->press.reset();
  }
  return GDK_EVENT_PROPAGATE;
}

void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
    g_printerr("setting the session cookie failed: %s\n", error->message);
    g_error_free(error);
  }
  // The pages load either way; without the cookie they show the server's
  // short refusal instead of staying blank.
  auto* weak = static_cast<std::weak_ptr<NativeFront>*>(data);
  if (auto front = weak->lock()) front->cookie_ready();
  delete weak;
}

// A session that keeps the pages' stored data under `storage_dir`, or an
// ephemeral one. Either way the session cookie stays in memory: it has no
// expiry, and WebKit writes only cookies that have one.
WebKitNetworkSession* make_session(const std::filesystem::path& storage_dir) {
  if (storage_dir.empty()) return webkit_network_session_new_ephemeral();
  const std::filesystem::path data = storage_dir / "data";
  const std::filesystem::path cache = storage_dir / "cache";
  for (const auto& dir : {data, cache}) {
    if (auto made = platform::create_private_dirs(dir); !made) {
      g_printerr("the pages' storage is not kept: %s\n", made.error().c_str());
      return webkit_network_session_new_ephemeral();
    }
  }
  return webkit_network_session_new(data.c_str(), cache.c_str());
}

}  // namespace

Result<> open_display() {
  g_set_prgname("brelvo");
  g_set_application_name("Brelvo");
  if (!gtk_init_check()) return Error{"no display could be opened"};
  draw_windows_with_cairo(gdk_display_get_default());
  return {};
}

NativeFront::~NativeFront() { close(); }

Result<> NativeFront::start() {
  css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css_, kCss, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css_),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  limit_network_process_memory();
  session_ = make_session(options_.storage_dir);
  refuse_downloads(session_);
  settings_ = make_web_settings();
  install_icon();
  if (!options_.storage_dir.empty()) {
    auto kept = platform::read_file(options_.storage_dir / kLookFile);
    if (kept && (*kept == "dark" || *kept == "light")) kept_look_ = *kept;
  }
  apply_application_look();

  WebKitWebView* first = nullptr;
  for (const WindowLayout& layout : options_.layouts) {
    auto w = std::make_unique<NativeWindow>();
    w->front = this;
    w->layout = layout;
    w->window = GTK_WINDOW(gtk_window_new());
    g_object_ref_sink(w->window);
    gtk_window_set_default_size(w->window, layout.width, layout.height);
    gtk_widget_set_size_request(GTK_WIDGET(w->window), layout.min_width, layout.min_height);
    gtk_window_set_decorated(w->window, layout.decorated);
    if (!options_.icon_name.empty())
      gtk_window_set_icon_name(w->window, options_.icon_name.c_str());
    w->actions = make_menu_actions(*w);
    gtk_widget_insert_action_group(GTK_WIDGET(w->window), "app", G_ACTION_GROUP(w->actions));
    gtk_widget_add_controller(GTK_WIDGET(w->window), make_shortcuts(layout.escape_closes));
    if (auto record = shell_.window(layout.label))
      gtk_window_set_title(w->window, record->title.c_str());
    w->applied.label = layout.label;
    w->applied.title = gtk_window_get_title(w->window) ? gtk_window_get_title(w->window) : "";

    w->view = make_web_view(*this, session_, settings_, first);
    if (first == nullptr) first = w->view;
    // Until the page names its look, the one of the last start: no light
    // flash before a dark page paints.
    if (kept_look_)
      gtk_widget_add_css_class(GTK_WIDGET(w->window), ("brelvo-" + *kept_look_).c_str());
    const GdkRGBA before = background_of(kept_look_);
    webkit_web_view_set_background_color(w->view, &before);
    gtk_widget_set_vexpand(GTK_WIDGET(w->view), TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (layout.label == options_.menu_window) {
      GMenuModel* model = build_menu_model(shell_.menu());
      w->menu_bar = gtk_popover_menu_bar_new_from_model(model);
      g_object_unref(model);
      gtk_box_append(GTK_BOX(box), w->menu_bar);
    }
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(w->view));
    gtk_window_set_child(w->window, box);

    GtkEventController* presses = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
    g_signal_connect(presses, "event", G_CALLBACK(on_event), w.get());
    gtk_widget_add_controller(GTK_WIDGET(w->window), presses);

    g_signal_connect(w->window, "close-request", G_CALLBACK(on_close_request), w.get());
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(on_active), w.get());
    g_signal_connect(w->window, "notify::fullscreened", G_CALLBACK(on_fullscreened), w.get());
    g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    windows_.push_back(std::move(w));
  }

  // The session cookie goes into WebKit's store before any page loads.
  SoupCookie* cookie =
      soup_cookie_new("brelvo_session", shell_.token().c_str(), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  webkit_cookie_manager_add_cookie(webkit_network_session_get_cookie_manager(session_), cookie,
                                   nullptr, on_cookie_added,
                                   new std::weak_ptr<NativeFront>(weak_from_this()));
  soup_cookie_free(cookie);
  return {};
}

void NativeFront::cookie_ready() {
  if (closing_) return;
  // The main window's page first: the three pages share one web process,
  // whose one thread would otherwise parse and run the same script three
  // times over before the main page could paint. The others follow a moment
  // after the main page has loaded (or failed to), once it has had the time
  // to read and draw its list.
  NativeWindow* main = find(options_.menu_window);
  if (main == nullptr) {
    load_pages(false);
    return;
  }
  g_signal_connect(main->view, "load-changed", G_CALLBACK(on_main_load_changed), this);
  load_page(*main);
}

// How long after the main page's load the other windows' pages start.
constexpr guint kOtherPagesAfterMs = 1000;

void NativeFront::on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_main_load_changed),
                                       data);
  auto* weak = new std::weak_ptr<NativeFront>(static_cast<NativeFront*>(data)->weak_from_this());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kOtherPagesAfterMs,
      [](gpointer held) -> gboolean {
        auto front = static_cast<std::weak_ptr<NativeFront>*>(held)->lock();
        if (front && !front->closing_) front->load_pages(true);
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer held) { delete static_cast<std::weak_ptr<NativeFront>*>(held); });
}

void NativeFront::load_pages(bool but_main) {
  for (auto& w : windows_) {
    if (but_main && w->layout.label == options_.menu_window) continue;
    // Already loading: shown before its turn came.
    if (but_main && webkit_web_view_get_uri(w->view) != nullptr) continue;
    load_page(*w);
  }
}

void NativeFront::load_page(NativeWindow& w) {
  auto record = shell_.window(w.layout.label);
  if (!record) return;
  webkit_web_view_load_uri(w.view, page_address(port(), record->url).c_str());
  window_changed(w.layout.label);
}

void NativeFront::close() {
  if (closing_) return;
  closing_ = true;
  shell_.attach_front(nullptr);
  for (auto& w : windows_) {
    if (w->press) g_object_unref(w->press->device);
    w->press.reset();
    if (w->window != nullptr) {
      // No event of these windows may reach the records any more.
      if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window)))
        g_signal_handlers_disconnect_by_data(surface, w.get());
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_window_destroy(w->window);
      g_object_unref(w->window);
      w->window = nullptr;
    }
    if (w->actions != nullptr) g_object_unref(w->actions);
    w->actions = nullptr;
  }
  windows_.clear();
  if (settings_ != nullptr) g_object_unref(settings_);
  if (session_ != nullptr) g_object_unref(session_);
  if (css_ != nullptr) {
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                  GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
  }
  settings_ = nullptr;
  session_ = nullptr;
  css_ = nullptr;
}

NativeWindow* NativeFront::find(std::string_view label) {
  for (auto& w : windows_) {
    if (w->layout.label == label) return w.get();
  }
  return nullptr;
}

NativeWindow* NativeFront::focused() {
  for (const auto& record : shell_.windows()) {
    if (record.focused) return find(record.label);
  }
  NativeWindow* last = find(last_active_);
  if (last != nullptr && gtk_widget_get_visible(GTK_WIDGET(last->window))) return last;
  return nullptr;
}

void NativeFront::window_changed(const std::string& label) {
  if (closing_) return;
  NativeWindow* w = find(label);
  auto record = shell_.window(label);
  if (w == nullptr || !record) return;
  shell::WindowRecord& was = w->applied;
  GtkWindow* window = w->window;
  if (record->title != was.title) gtk_window_set_title(window, record->title.c_str());
  if (record->visible) {
    bool shown = false;
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
      // A window shown before the other pages' turn to load (just after the
      // main one's) loads its own page now rather than showing blank.
      if (webkit_web_view_get_uri(w->view) == nullptr)
        webkit_web_view_load_uri(w->view, page_address(port(), record->url).c_str());
      w->centre_when_mapped = w->layout.centred && !w->placed;
      w->placed = true;
      present(*w);
      shown = true;
    }
    if (record->minimized && (!was.minimized || shown)) {
      gtk_window_minimize(window);
    } else if (!record->minimized && was.minimized) {
      gtk_window_unminimize(window);
    }
    if (!record->minimized && record->focused && (!was.focused || was.minimized) && !shown)
      present(*w);
  } else if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  }
  if (look_of(*record) != look_of(was) || record->background != was.background)
    apply_look(*w, *record, look_of(*record) != look_of(was));
  was = *record;
}

void NativeFront::apply_look(NativeWindow& w, const shell::WindowRecord& record, bool named) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  const auto look = look_of(record);
  gtk_widget_remove_css_class(widget, "brelvo-dark");
  gtk_widget_remove_css_class(widget, "brelvo-light");
  if (look) gtk_widget_add_css_class(widget, look == "dark" ? "brelvo-dark" : "brelvo-light");
  // The view's own background shows until the page paints, and where it
  // paints nothing.
  std::optional<GdkRGBA> background;
  if (record.background) background = colour_of(*record.background);
  if (!background) background = background_of(look);
  webkit_web_view_set_background_color(w.view, &*background);
  set_theme_variant(w.window, look);
  // Only a look the page names is the application's: a new background
  // alone leaves the one kept.
  if (!named || w.layout.label != options_.menu_window || look == kept_look_) return;
  kept_look_ = look;
  apply_application_look();
  if (options_.storage_dir.empty()) return;
  const std::filesystem::path file = options_.storage_dir / kLookFile;
  if (look) {
    if (auto written = platform::write_file_atomic(file, *look, 0600); !written)
      g_printerr("the window's look is not kept: %s\n", written.error().c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

void NativeFront::apply_application_look() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (kept_look_)
    g_object_set(settings, "gtk-application-prefer-dark-theme", *kept_look_ == "dark", nullptr);
  else
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
}

void NativeFront::present(NativeWindow& w) {
  if (w.minimized) gtk_window_unminimize(w.window);
  if (!w.activation.empty()) {
    // On X11 this ends the launch's startup notification and takes its
    // time as the window's user time; on Wayland the token is what lets
    // the compositor hand the window the focus at the present below.
    gtk_window_set_startup_id(w.window, w.activation.c_str());
    w.activation.clear();
  }
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A present without a time is one the window manager may refuse as
  // stealing the focus; the server's time now is later than any input the
  // user gave another window.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) time = gdk_x11_get_server_time(surface);
#endif
  gtk_window_present_with_time(w.window, time);
}

void NativeFront::centre(NativeWindow& w) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(w.window, &width, &height);
  width = std::max(width, w.layout.min_width);
  height = std::max(height, w.layout.min_height);
  const int x = area.x + std::max(0, (area.width - width) / 2);
  const int y = area.y + std::max(0, (area.height - height) / 2);
  const int scale = gdk_surface_get_scale_factor(surface);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_surface_get_xid(surface);
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_x11_display_get_screen(display),
                                           "_NET_MOVERESIZE_WINDOW")) {
    XMoveWindow(xdisplay, xid, x * scale, y * scale);
    return;
  }
  // The window manager moves the frame it put the window in; a plain move
  // of the window would shift it inside that frame.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_MOVERESIZE_WINDOW");
  event.xclient.format = 32;
  // North-west gravity, x and y given, asked by the application itself.
  event.xclient.data.l[0] = NorthWestGravity | 1L << 8 | 1L << 9 | 1L << 12;
  event.xclient.data.l[1] = x * scale;
  event.xclient.data.l[2] = y * scale;
  XSendEvent(xdisplay, gdk_x11_display_get_xrootwindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
#else
  (void)w;
#endif
}

void NativeFront::install_icon() {
  if (options_.icon_name.empty()) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  if (options_.storage_dir.empty() || options_.icon_svg.empty()) return;
  const std::filesystem::path root = options_.storage_dir / "icons";
  const std::filesystem::path dir = root / "hicolor" / "scalable" / "apps";
  const std::filesystem::path file = dir / (options_.icon_name + ".svg");
  auto kept = platform::read_file(file);
  if (!kept || *kept != options_.icon_svg) {
    if (auto made = platform::create_private_dirs(dir); !made) {
      g_printerr("the icon is not shown: %s\n", made.error().c_str());
      return;
    }
    if (auto written = platform::write_file_atomic(file, options_.icon_svg, 0600); !written) {
      g_printerr("the icon is not shown: %s\n", written.error().c_str());
      return;
    }
  }
  gtk_icon_theme_add_search_path(theme, root.c_str());
}

void NativeFront::menu_changed() {
  if (closing_) return;
  GMenuModel* model = build_menu_model(shell_.menu());
  for (auto& w : windows_) {
    if (w->menu_bar != nullptr)
      gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(w->menu_bar), model);
  }
  g_object_unref(model);
}

void NativeFront::menu_role(const std::string& role) {
  if (closing_) return;
  NativeWindow* w = focused();
  if (w == nullptr) w = find(options_.menu_window);
  if (w != nullptr) act(*w, role);
}

void NativeFront::act(NativeWindow& w, const std::string& role) {
  if (closing_) return;
  if (role == "quit") {
    shell_.choose_menu_role(role);
  } else if (role == "close-window") {
    (void)shell_.request_close(w.layout.label);
  } else if (role == "minimize") {
    (void)shell_.minimize(w.layout.label);
  } else if (role == "about") {
    NativeWindow* parent = find(options_.menu_window);
    gtk_show_about_dialog(
        parent != nullptr ? parent->window : nullptr, "program-name", options_.app_name.c_str(),
        "version", options_.app_version.c_str(), "logo-icon-name",
        options_.icon_name.empty() ? nullptr : options_.icon_name.c_str(), "modal", TRUE, nullptr);
  } else if (role == "hide") {
    for (const auto& record : shell_.windows()) {
      if (record.visible) (void)shell_.minimize(record.label);
    }
  } else if (role == "maximize") {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  } else if (role == "full-screen") {
    if (gtk_window_is_fullscreen(w.window))
      gtk_window_unfullscreen(w.window);
    else
      gtk_window_fullscreen(w.window);
  } else {
    static constexpr std::pair<std::string_view, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [name, command] : kEditing) {
      if (role == name) webkit_web_view_execute_editing_command(w.view, command);
    }
  }
  // The keys go to the page again, not to the menu bar's title.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void NativeFront::start_dragging(const std::string& label) {
  NativeWindow* w = find(label);
  if (w == nullptr || !w->press || closing_) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), w->press->device, w->press->button, w->press->x,
                          w->press->y, w->press->time);
  g_object_unref(w->press->device);
  w->press.reset();
}

void NativeFront::activation(const std::string& label, const std::string& token) {
  if (closing_) return;
  NativeWindow* w = find(label);
  if (w == nullptr) return;
  w->activation = token;
  // The record's focus has been applied already: present again, with the
  // token. A hidden window takes it when it is next shown.
  if (gtk_widget_get_visible(GTK_WIDGET(w->window))) present(*w);
}

void NativeFront::on_fullscreen_changed(NativeWindow& w) {
  if (closing_) return;
  (void)shell_.set_fullscreen(w.layout.label, gtk_window_is_fullscreen(w.window));
}

void NativeFront::on_active_changed(NativeWindow& w) {
  if (closing_) return;
  auto record = shell_.window(w.layout.label);
  if (!record) return;
  const bool active = gtk_window_is_active(w.window);
  if (active) {
    last_active_ = w.layout.label;
  }
  if (active && !record->focused) {
    w.applied.focused = true;
    (void)shell_.set_focus(w.layout.label);
  } else if (!active && record->focused) {
    w.applied.focused = false;
    (void)shell_.lose_focus(w.layout.label);
  }
}

void NativeFront::on_state_changed(NativeWindow& w) {
  if (closing_) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  const bool minimized =
      (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  // Only a change of GDK's own state is news: the record may be ahead of it.
  if (minimized == w.minimized) return;
  w.minimized = minimized;
  w.applied.minimized = minimized;
  if (minimized)
    (void)shell_.minimize(w.layout.label);
  else
    (void)shell_.unminimize(w.layout.label);
}

void NativeFront::on_destroyed(NativeWindow& w) {
  if (closing_) return;
  if (w.layout.label == "main" && options_.on_main_destroyed) options_.on_main_destroyed();
}

Result<std::shared_ptr<NativeFront>> start_front(shell::Shell& shell, FrontOptions options) {
  auto front = std::make_shared<NativeFront>(shell, std::move(options));
  if (auto started = front->start(); !started) return Error{started.error()};
  shell.attach_front(front);
  return front;
}

void close_front(NativeFront& front) { front.close(); }

}  // namespace brelvo::native
