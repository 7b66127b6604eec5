#include "helper/proxy_config.h"

#include <array>

#include "helper_protocol/protocol.h"

namespace brelvo::helper {

namespace {

using nlohmann::json;
namespace legacy_key = helper_protocol::legacy_key;

// Keys put back as units, in order.
const std::array<std::vector<std::string_view>, 5> kKeyGroups = {{
    {"HTTPEnable", "HTTPProxy", "HTTPPort"},
    {"HTTPSEnable", "HTTPSProxy", "HTTPSPort"},
    {"ExceptionsList"},
    {"ProxyAutoConfigEnable"},
    {"ProxyAutoDiscoveryEnable"},
}};

constexpr std::array<std::string_view, 4> kLoopbackExceptions = {"localhost", "127.0.0.1", "::1",
                                                                 "<local>"};

// Bounds on the older backup: far above any real machine's.
constexpr std::size_t kMaxLegacyServices = 64;
constexpr std::size_t kMaxLegacyExceptions = 256;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxNameBytes = 256;

// A number without a fraction, not a boolean, within [low, high].
std::optional<std::int64_t> integral(const json& value, std::int64_t low, std::int64_t high) {
  std::int64_t n = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

bool key_matches(const ProxyConfig& current, const ProxyConfig& applied, const std::string& key) {
  const bool in_current = current.contains(key);
  const bool in_applied = applied.contains(key);
  if (in_current != in_applied) return false;
  return !in_current || current.at(key) == applied.at(key);
}

// Printable text without blanks or control characters, 1..max bytes.
bool plain_word(const json& value, std::size_t max) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > max) return false;
  for (const unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

Result<> check_legacy_proxy(const json& proxy, std::string_view which) {
  const std::string where = "legacy " + std::string(which);
  if (!proxy.is_object()) return Error{where + " is not an object"};
  if (!proxy.contains(legacy_key::kEnabled) || !proxy[legacy_key::kEnabled].is_boolean())
    return Error{where + " enabled is not a boolean"};
  if (!proxy.contains(legacy_key::kServer) || !proxy[legacy_key::kServer].is_string())
    return Error{where + " server is not a text"};
  const auto& server = proxy[legacy_key::kServer].get_ref<const std::string&>();
  if (!server.empty() && !plain_word(proxy[legacy_key::kServer], kMaxHostBytes))
    return Error{where + " server is not a host name"};
  // Port 0 stands for "no port" only beside an empty server.
  if (!proxy.contains(legacy_key::kPort) ||
      !integral(proxy[legacy_key::kPort], server.empty() ? 0 : 1, 65535))
    return Error{where + " port is not a port number"};
  return {};
}

}  // namespace

std::optional<std::uint16_t> request_port(const json& request) {
  namespace key = helper_protocol::key;
  if (!request.is_object() || !request.contains(key::kPort)) return std::nullopt;
  const auto port = integral(request[key::kPort], 1, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

ProxyConfig applied_config(const ProxyConfig& found, std::uint16_t port) {
  ProxyConfig out = found.is_object() ? found : json::object();
  out["HTTPEnable"] = 1;
  out["HTTPProxy"] = kLoopbackAddress;
  out["HTTPPort"] = port;
  out["HTTPSEnable"] = 1;
  out["HTTPSProxy"] = kLoopbackAddress;
  out["HTTPSPort"] = port;
  out["ExceptionsList"] = kLoopbackExceptions;
  out["ProxyAutoConfigEnable"] = 0;
  out["ProxyAutoDiscoveryEnable"] = 0;
  return out;
}

ProxyConfig restored_config(const ProxyConfig& current, const ProxyConfig& before,
                            const ProxyConfig& applied) {
  ProxyConfig out = current;
  for (const auto& group : kKeyGroups) {
    bool matches = true;
    for (const auto key : group)
      matches = matches && key_matches(current, applied, std::string(key));
    if (!matches) continue;
    for (const auto key : group) {
      const std::string name(key);
      if (before.contains(name)) {
        out[name] = before.at(name);
      } else {
        out.erase(name);
      }
    }
  }
  return out;
}

Result<> check_legacy(const json& legacy) {
  if (!legacy.is_object()) return Error{"legacy snapshot is not an object"};
  if (!legacy.contains(legacy_key::kServices) || !legacy[legacy_key::kServices].is_array())
    return Error{"legacy services is not a list"};
  const auto& services = legacy[legacy_key::kServices];
  if (services.size() > kMaxLegacyServices) return Error{"legacy services list is too long"};
  for (const auto& entry : services) {
    if (!entry.is_object()) return Error{"legacy service is not an object"};
    if (!entry.contains(legacy_key::kName) || !entry[legacy_key::kName].is_string())
      return Error{"legacy service name is not a text"};
    const auto& name = entry[legacy_key::kName].get_ref<const std::string&>();
    if (name.empty() || name.size() > kMaxNameBytes)
      return Error{"legacy service name is too long"};
    for (const unsigned char c : name)
      if (c < 0x20 || c == 0x7f) return Error{"legacy service name holds a control character"};
    for (const std::string_view which : {legacy_key::kWeb, legacy_key::kSecureWeb}) {
      const std::string key(which);
      if (!entry.contains(key)) continue;  // read as a disabled proxy
      if (auto checked = check_legacy_proxy(entry[key], which); !checked) return checked;
    }
    if (entry.contains(legacy_key::kBypassDomains)) {
      const auto& domains = entry[legacy_key::kBypassDomains];
      if (!domains.is_array()) return Error{"legacy bypass_domains is not a list"};
      if (domains.size() > kMaxLegacyExceptions) return Error{"legacy bypass_domains is too long"};
      for (const auto& domain : domains)
        if (!plain_word(domain, kMaxHostBytes)) return Error{"legacy bypass domain is not a host"};
    }
  }
  return {};
}

ProxyConfig legacy_before(const ProxyConfig& current, const json& entry) {
  ProxyConfig out = current.is_object() ? current : json::object();
  for (const auto& [key, prefix] :
       {std::pair{legacy_key::kWeb, "HTTP"}, std::pair{legacy_key::kSecureWeb, "HTTPS"}}) {
    const std::string p = prefix;
    const json proxy = entry.contains(key) ? entry[key] : json::object();
    out[p + "Enable"] = proxy.value(legacy_key::kEnabled, false);
    out[p + "Proxy"] = proxy.value(legacy_key::kServer, std::string());
    out[p + "Port"] =
        proxy.contains(legacy_key::kPort) ? *integral(proxy[legacy_key::kPort], 0, 65535) : 0;
  }
  out["ExceptionsList"] = entry.contains(legacy_key::kBypassDomains)
                              ? entry[legacy_key::kBypassDomains]
                              : json::array();
  return out;
}

}  // namespace brelvo::helper
