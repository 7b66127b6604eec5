#pragma once
// A network service's proxy configuration as one JSON object (keys such as
// HTTPEnable, HTTPProxy, HTTPPort), and the pure rules the helper applies to
// it: what an enable writes, which groups a restore puts back, what a port is.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "helper_protocol/protocol.h"

namespace brelvo::helper {

using ProxyConfig = nlohmann::json;  // always an object

// The address the helper points proxies at.
inline constexpr std::string_view kLoopbackAddress = helper_protocol::kProxyHost;

// The port of an enable request: an integral JSON number from 1 to 65535;
// none for anything else (fractions, booleans, texts, absent).
std::optional<std::uint16_t> request_port(const nlohmann::json& request);

// `found` with the nine entries of a proxy session set over it: HTTP and
// HTTPS on 127.0.0.1:port, the loopback exceptions, no auto-configuration.
ProxyConfig applied_config(const ProxyConfig& found, std::uint16_t port);

// The restore of one service: a copy of `current` in which every key group
// that still matches `applied` holds `before`'s values again (a key `before`
// lacks is removed). Groups that the user changed are left alone.
ProxyConfig restored_config(const ProxyConfig& current, const ProxyConfig& before,
                            const ProxyConfig& applied);

// Checks the older edition's backup snapshot (the request's `legacy`, which
// comes from a user-writable file): types, host syntax (at most 253 bytes, no
// blanks or control characters), integral ports 1 to 65535 (0 only beside an
// empty server), at most 64 services and 256 exceptions each. An error names
// what is wrong; nothing is taken from a snapshot that fails.
Result<> check_legacy(const nlohmann::json& legacy);

// `current` with the backup entry's HTTP, HTTPS and exception values set
// over it. Only for entries of a snapshot that passed check_legacy.
ProxyConfig legacy_before(const ProxyConfig& current, const nlohmann::json& entry);

}  // namespace brelvo::helper
