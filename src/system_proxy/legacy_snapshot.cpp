#include "system_proxy/legacy_snapshot.h"

#include <set>
#include <utility>

#include "helper_protocol/protocol.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;
namespace legacy_key = helper_protocol::legacy_key;

// Reads one record object; every failure names the record.
class RecordReader {
 public:
  RecordReader(const json& value, std::string_view record) : value_(value), record_(record) {}

  Result<> check_object() const {
    if (value_.is_object()) return {};
    return Error{"invalid type: " + type_name(value_) + ", expected struct " +
                 std::string(record_)};
  }

  Result<const json*> field(std::string_view key) const {
    auto found = value_.find(std::string(key));
    if (found == value_.end())
      return Error{"missing field `" + std::string(key) + "` in struct " + std::string(record_)};
    return &*found;
  }

  Error wrong_type(std::string_view key, const json& got, std::string_view expected) const {
    return Error{"invalid type: " + type_name(got) + ", expected " + std::string(expected) +
                 " for field `" + std::string(key) + "` in struct " + std::string(record_)};
  }

  Result<std::string> text(std::string_view key) const {
    auto found = field(key);
    if (!found) return Error{found.error()};
    if (!(*found)->is_string()) return wrong_type(key, **found, "a string");
    return (*found)->get<std::string>();
  }

 private:
  static std::string type_name(const json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) return "integer";
    if (value.is_number_float()) return "floating point number";
    return value.type_name();
  }

  const json& value_;
  std::string_view record_;
};

Result<LegacyProxy> read_proxy(const json& value) {
  RecordReader reader(value, "LegacyProxy");
  if (auto ok = reader.check_object(); !ok) return Error{ok.error()};
  LegacyProxy proxy;
  auto enabled = reader.field(legacy_key::kEnabled);
  if (!enabled) return Error{enabled.error()};
  if (!(*enabled)->is_boolean())
    return reader.wrong_type(legacy_key::kEnabled, **enabled, "a boolean");
  proxy.enabled = (*enabled)->get<bool>();
  auto server = reader.text(legacy_key::kServer);
  if (!server) return Error{server.error()};
  proxy.server = std::move(server).value();
  auto port = reader.field(legacy_key::kPort);
  if (!port) return Error{port.error()};
  if (!(*port)->is_number_unsigned() || (*port)->get<std::uint64_t>() > 65535)
    return reader.wrong_type(legacy_key::kPort, **port, "an unsigned 16-bit number");
  proxy.port = static_cast<std::uint16_t>((*port)->get<std::uint64_t>());
  return proxy;
}

Result<LegacyService> read_service(const json& value) {
  RecordReader reader(value, "LegacyService");
  if (auto ok = reader.check_object(); !ok) return Error{ok.error()};
  LegacyService service;
  auto name = reader.text(legacy_key::kName);
  if (!name) return Error{name.error()};
  service.name = std::move(name).value();
  for (auto [key, target] : {std::pair{legacy_key::kWeb, &service.web},
                             std::pair{legacy_key::kSecureWeb, &service.secure_web}}) {
    auto field = reader.field(key);
    if (!field) return Error{field.error()};
    auto proxy = read_proxy(**field);
    if (!proxy) return Error{proxy.error()};
    *target = std::move(proxy).value();
  }
  auto domains = reader.field(legacy_key::kBypassDomains);
  if (!domains) return Error{domains.error()};
  if (!(*domains)->is_array())
    return reader.wrong_type(legacy_key::kBypassDomains, **domains, "a sequence");
  for (const json& domain : **domains) {
    if (!domain.is_string())
      return reader.wrong_type(legacy_key::kBypassDomains, domain, "a string");
    service.bypass_domains.push_back(domain.get<std::string>());
  }
  return service;
}

json proxy_json(const LegacyProxy& proxy) {
  return json{{legacy_key::kEnabled, proxy.enabled},
              {legacy_key::kPort, proxy.port},
              {legacy_key::kServer, proxy.server}};
}

}  // namespace

Result<LegacySnapshot> parse_legacy_snapshot(std::string_view text) {
  // The keys seen in each open object, innermost last: a repeated key is
  // refused rather than silently taking one of the two values.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty() && repeated.empty()) {
      std::string key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second) repeated = std::move(key);
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return Error{e.what()};
  }
  if (!repeated.empty()) return Error{"duplicate field `" + repeated + "`"};
  RecordReader reader(value, "LegacySnapshot");
  if (auto ok = reader.check_object(); !ok) return Error{ok.error()};
  auto services = reader.field(legacy_key::kServices);
  if (!services) return Error{services.error()};
  if (!(*services)->is_array())
    return reader.wrong_type(legacy_key::kServices, **services, "a sequence");
  LegacySnapshot snapshot;
  for (const json& entry : **services) {
    auto service = read_service(entry);
    if (!service) return Error{service.error()};
    snapshot.services.push_back(std::move(service).value());
  }
  return snapshot;
}

json legacy_snapshot_json(const LegacySnapshot& snapshot) {
  json services = json::array();
  for (const LegacyService& service : snapshot.services) {
    services.push_back(json{{legacy_key::kBypassDomains, service.bypass_domains},
                            {legacy_key::kName, service.name},
                            {legacy_key::kSecureWeb, proxy_json(service.secure_web)},
                            {legacy_key::kWeb, proxy_json(service.web)}});
  }
  return json{{legacy_key::kServices, std::move(services)}};
}

}  // namespace brelvo::system_proxy
