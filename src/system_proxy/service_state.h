#pragma once
// Whether the helper's systemd socket unit is installed and enabled, read
// from the unit files alone (no systemd call, so it works in any session).
#include <filesystem>
#include <string_view>

namespace brelvo::system_proxy {

inline constexpr std::string_view kSocketUnit = "dev.brelvo.desktop.proxy-helper.v2.socket";

enum class ServiceState {
  ready,              // installed and enabled
  requires_approval,  // installed, not enabled
  not_installed,
};

// /etc/systemd/system: where the install script puts and enables the unit.
std::filesystem::path installed_unit_root();

// Installed: <unit_root>/<kSocketUnit> exists; enabled:
// <unit_root>/sockets.target.wants/<kSocketUnit> exists (a link to a missing
// file does not count). A directory that cannot be read counts as "absent".
ServiceState service_state(const std::filesystem::path& unit_root);

// "ready", "requiresApproval" or "notInstalled".
std::string_view service_state_name(ServiceState state);

}  // namespace brelvo::system_proxy
