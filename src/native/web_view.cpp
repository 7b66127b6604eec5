// The web views: settings, the loopback origin's navigation policy, and no
// downloads, pop-ups, inspector or WebKit context menus.
#include <string>

#include "native/front_impl.h"
#include "native/page_resources.h"

namespace brelvo::native {

namespace {

// Whether `address` is on the loopback server of `port`.
bool own_origin(const char* address, std::uint16_t port) {
  if (address == nullptr) return false;
  GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool own = scheme != nullptr && g_ascii_strcasecmp(scheme, "http") == 0 &&
                   host != nullptr && g_strcmp0(host, "127.0.0.1") == 0 &&
                   g_uri_get_port(uri) == port;
  g_uri_unref(uri);
  return own;
}

// Opens an http or https address in the user's browser; other schemes are
// dropped, so a page cannot start arbitrary handlers.
void open_outside(const char* address) {
  if (address == nullptr) return;
  g_autofree char* scheme = g_uri_parse_scheme(address);
  if (scheme == nullptr ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0))
    return;
  const char* argv[] = {"/usr/bin/xdg-open", address, nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
  if (!g_spawn_async(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, &error)) {
    g_printerr("open link failed: %s\n", error->message);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* front = static_cast<NativeFront*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          own_origin(address, front->port())) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      // Another origin, or a new window: never in a window of ours. A link
      // the user followed goes to the browser.
      webkit_policy_decision_ignore(decision);
      if (webkit_navigation_action_is_user_gesture(action) && !own_origin(address, front->port()))
        open_outside(address);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // WebKit's own menu never shows; the page's own menus do
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  // The page's process crashed under it: start it again on the same page.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

}  // namespace

WebKitSettings* make_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  draw_pages_in_software(settings);
  return settings;
}

void refuse_downloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

WebKitWebView* make_web_view(NativeFront& front, WebKitNetworkSession* session,
                             WebKitSettings* settings, WebKitWebView* related) {
  GObject* object =
      related == nullptr
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "web-context",
                                  page_web_context(), "settings", settings, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                  settings, nullptr));
  auto* view = WEBKIT_WEB_VIEW(object);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &front);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

std::string page_address(std::uint16_t port, const std::string& url) {
  return "http://127.0.0.1:" + std::to_string(port) + url;
}

}  // namespace brelvo::native
