#pragma once
// Whether this machine's proxy settings, as far as the user can read them,
// point any enabled HTTP or HTTPS proxy at a loopback address (127.0.0.1,
// localhost or ::1). Without the helper, a restore of the earlier edition's
// backup alone waits until it is installed only when no such proxy is set: a
// loopback proxy left behind would otherwise break the user's traffic.
//
// Sources, each read only when present and readable (one that is not shows
// no proxy):
// - GNOME's org.gnome.system.proxy, read with gsettings as the running user:
//   mode 'manual' and a host under .http or .https;
// - the helper's file back end, {"services":[{"proxies":{...}}]}, where a
//   proxy is enabled by HTTPEnable / HTTPSEnable (1 or true) and its host is
//   HTTPProxy / HTTPSProxy.
//
// Blocking (gsettings runs for up to a few seconds); any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace brelvo::system_proxy {

struct ProxySettingsSources {
  std::string gsettings = "/usr/bin/gsettings";
  std::filesystem::path helper_store = "/var/lib/dev.brelvo.desktop/network-services.running.json";
};

// True for 127.0.0.1, localhost (any case), ::1 and [::1].
bool is_loopback_host(std::string_view host);

// True when no source shows an enabled loopback HTTP or HTTPS proxy.
bool no_loopback_proxy(const ProxySettingsSources& sources);

}  // namespace brelvo::system_proxy
