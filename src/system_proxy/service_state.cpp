#include "system_proxy/service_state.h"

#include <system_error>

#include "helper_protocol/protocol.h"

namespace brelvo::system_proxy {

std::filesystem::path installed_unit_root() { return "/etc/systemd/system"; }

ServiceState service_state(const std::filesystem::path& unit_root) {
  std::error_code ec;
  if (!std::filesystem::exists(unit_root / kSocketUnit, ec)) return ServiceState::not_installed;
  if (!std::filesystem::exists(unit_root / "sockets.target.wants" / kSocketUnit, ec))
    return ServiceState::requires_approval;
  return ServiceState::ready;
}

std::string_view service_state_name(ServiceState state) {
  switch (state) {
    case ServiceState::ready:
      return helper_protocol::status::kReady;
    case ServiceState::requires_approval:
      return helper_protocol::status::kRequiresApproval;
    case ServiceState::not_installed:
      break;
  }
  return helper_protocol::status::kNotInstalled;
}

}  // namespace brelvo::system_proxy
