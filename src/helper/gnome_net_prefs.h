#pragma once
// Network preferences of a GNOME desktop: the proxy settings of
// org.gnome.system.proxy in the session of the user who asked, read and
// written with gsettings run as that user. The settings appear as one network
// service, "gnome:<uid>", whose proxy configuration maps them:
//   HTTP/HTTPS/SOCKS/FTP Enable, Proxy, Port   <- mode 'manual' and the host/port keys
//   ExceptionsList                             <- ignore-hosts
//   ProxyAutoConfigEnable, ..URLString         <- mode 'auto' with autoconfig-url
//   ProxyAutoDiscoveryEnable                   <- mode 'auto' without a URL
// Commit writes the staged values and reads them back; the settings are live
// once written, so apply has nothing left to do.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/net_prefs.h"

namespace brelvo::helper {

struct GnomeConfig {
  std::string gsettings = "/usr/bin/gsettings";
  std::filesystem::path runtime_root = "/run/user";  // <root>/<uid>/bus is the session bus
  std::vector<std::string> extra_env;                // added to the child's environment
};

// The settings as gsettings shows them: "<schema> <key>" -> value.
using GnomeValues = std::map<std::string, nlohmann::json>;

ProxyConfig config_from_gnome(const GnomeValues& values);

// The settings that express `config`; fails on a value of the wrong type or
// a port outside 0 to 65535.
Result<GnomeValues> gnome_from_config(const ProxyConfig& config);

// One value in GVariant text form, as gsettings prints it (a text, an
// integer, a boolean or a list of texts); none for anything else.
std::optional<nlohmann::json> parse_gvariant(std::string_view text);
// The GVariant text of a text, integer, boolean or list of texts.
std::string format_gvariant(const nlohmann::json& value);

std::unique_ptr<NetPrefs> gnome_net_prefs(GnomeConfig config);

}  // namespace brelvo::helper
