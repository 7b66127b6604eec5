#include "system_proxy/loopback_proxy.h"

#include <chrono>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_write.h"
#include "platform/process.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;

constexpr std::string_view kSchema = "org.gnome.system.proxy";
constexpr std::chrono::seconds kGsettingsLimit{5};

// A GVariant text value as gsettings prints it: 'text' gives text; anything
// else (an escape, a number) gives itself, which no loopback host matches.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = value.substr(1, value.size() - 2);
    if (value.find('\\') != std::string_view::npos) return {};
  }
  return std::string(value);
}

// GNOME's settings, one line each: "<schema> <key> <value>".
bool gnome_has_loopback_proxy(const std::string& gsettings) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(gsettings, ec)) return false;
  platform::ProcessOptions options;
  options.timeout = kGsettingsLimit;
  auto listed =
      platform::run_process(gsettings, {"list-recursively", std::string(kSchema)}, options);
  if (!listed || !listed->success()) return false;
  std::string mode;
  bool loopback_host = false;
  std::istringstream lines(listed->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(' ');
    if (first == std::string::npos) continue;
    const auto second = line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view schema = std::string_view(line).substr(0, first);
    const std::string_view key = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string value = unquoted(std::string_view(line).substr(second + 1));
    if (schema == kSchema && key == "mode") mode = value;
    const bool proxy_schema =
        schema == std::string(kSchema) + ".http" || schema == std::string(kSchema) + ".https";
    if (proxy_schema && key == "host" && is_loopback_host(value)) loopback_host = true;
  }
  return mode == "manual" && loopback_host;
}

bool enabled(const json& proxies, const char* key) {
  const auto it = proxies.find(key);
  if (it == proxies.end()) return false;
  return (it->is_boolean() && it->get<bool>()) ||
         (it->is_number_integer() && it->get<std::int64_t>() != 0);
}

bool loopback(const json& proxies, const char* key) {
  const auto it = proxies.find(key);
  return it != proxies.end() && it->is_string() && is_loopback_host(it->get<std::string>());
}

bool store_has_loopback_proxy(const std::filesystem::path& store) {
  auto text = platform::read_file(store);
  if (!text) return false;
  const json services = json::parse(*text, nullptr, false);
  if (!services.is_object() || !services.contains("services") || !services["services"].is_array())
    return false;
  for (const json& service : services["services"]) {
    if (!service.is_object() || !service.contains("proxies")) continue;
    const json& proxies = service["proxies"];
    if (!proxies.is_object()) continue;
    if ((enabled(proxies, "HTTPEnable") && loopback(proxies, "HTTPProxy")) ||
        (enabled(proxies, "HTTPSEnable") && loopback(proxies, "HTTPSProxy")))
      return true;
  }
  return false;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "127.0.0.1" || host == "::1" || host == "[::1]") return true;
  if (host.size() != 9) return false;
  constexpr std::string_view kLocalhost = "localhost";
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kLocalhost[i]) return false;
  }
  return true;
}

bool no_loopback_proxy(const ProxySettingsSources& sources) {
  return !gnome_has_loopback_proxy(sources.gsettings) &&
         !store_has_loopback_proxy(sources.helper_store);
}

}  // namespace brelvo::system_proxy
