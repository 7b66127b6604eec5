#include "native/page_resources.h"

namespace brelvo::native {

namespace {

// The web process holds the three pages (the main page with up to 2,000
// listed flows); past a third of this it starts releasing what it can, past
// a half it does so at every check. The network process serves only the
// loopback interface: a much smaller limit.
constexpr guint kWebProcessLimitMb = 320;
constexpr guint kNetworkProcessLimitMb = 96;
constexpr double kConservativeShare = 0.33;
constexpr double kStrictShare = 0.5;
constexpr double kCheckEverySeconds = 5;

WebKitMemoryPressureSettings* settings_for(guint limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictShare);
  // 0: never killed for its size (a killed web process would lose the
  // pages' state).
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kCheckEverySeconds);
  return settings;
}

}  // namespace

void limit_network_process_memory() {
  WebKitMemoryPressureSettings* settings = settings_for(kNetworkProcessLimitMb);
  webkit_network_session_set_memory_pressure_settings(settings);
  webkit_memory_pressure_settings_free(settings);
}

WebKitWebContext* page_web_context() {
  static WebKitWebContext* const context = [] {
    WebKitMemoryPressureSettings* settings = settings_for(kWebProcessLimitMb);
    auto* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return made;
  }();
  return context;
}

void draw_windows_with_cairo(GdkDisplay* display) {
  const char* chosen = g_getenv("GSK_RENDERER");
  if (display == nullptr || (chosen != nullptr && *chosen != '\0')) return;
  // The key GTK's renderer choice reads first (its inspector uses it for its
  // own display); a static string, never freed.
  g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
}

void draw_pages_in_software(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace brelvo::native
