#include "app/commands/args.h"

#include <utility>

#include "model/json_codec.h"
#include "model/json_reader.h"

namespace brelvo::app::commands {

namespace json = model::json;

Args::Args(std::string command, nlohmann::json payload, bool bytes_payload)
    : command_(std::move(command)), payload_(std::move(payload)), bytes_payload_(bytes_payload) {}

Error Args::fail(std::string_view key, std::string_view cause) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + command_ +
               "`: " + std::string(cause)};
}

Result<const nlohmann::json*> Args::find_optional(std::string_view key) const {
  if (bytes_payload_) {
    return fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  }
  if (!payload_.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = payload_.find(key);
  if (it == payload_.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

Result<const nlohmann::json*> Args::find(std::string_view key) const {
  auto found = find_optional(key);
  if (!found) return found;
  if (*found == nullptr) {
    return fail(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return found;
}

template <class T, class Read>
Result<T> Args::read(std::string_view key, Read read_value) const {
  auto found = find(key);
  if (!found) return std::move(found).take_error();
  Result<T> value = read_value(**found);
  if (!value) return fail(key, value.error());
  return value;
}

namespace {

// Converts the one argument into the reader's tree and reads it with a
// scalar reader of model/json_codec.h.
template <class T, class Scalar>
Result<T> read_scalar(const nlohmann::json& argument, Scalar scalar) {
  auto value = json::from_nlohmann(argument);
  if (!value) return std::move(value).take_error();
  return scalar(*value);
}

}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  return read<std::string>(key, [](const nlohmann::json& a) {
    return read_scalar<std::string>(a, [](json::Value& v) { return json::read_string(v); });
  });
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto found = find_optional(key);
  if (!found) return std::move(found).take_error();
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  auto value =
      read_scalar<std::string>(**found, [](json::Value& v) { return json::read_string(v); });
  if (!value) return fail(key, value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> Args::boolean(std::string_view key) const {
  return read<bool>(key, [](const nlohmann::json& a) {
    return read_scalar<bool>(a, [](json::Value& v) { return json::read_bool(v); });
  });
}

Result<std::uint16_t> Args::port(std::string_view key) const {
  return read<std::uint16_t>(key, [](const nlohmann::json& a) {
    return read_scalar<std::uint16_t>(a, [](json::Value& v) { return json::read_u16(v); });
  });
}

Result<std::uint64_t> Args::count(std::string_view key) const {
  return read<std::uint64_t>(key, [](const nlohmann::json& a) {
    return read_scalar<std::uint64_t>(a, [](json::Value& v) { return json::read_u64(v); });
  });
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return read<std::vector<std::string>>(key, [](const nlohmann::json& a) {
    return read_scalar<std::vector<std::string>>(
        a, [](json::Value& v) { return json::read_string_list(v); });
  });
}

Result<nlohmann::json> Args::object(std::string_view key) const {
  return read<nlohmann::json>(key, [](const nlohmann::json& a) -> Result<nlohmann::json> {
    if (a.is_object()) return a;
    // Only the description of the wrong value is needed: a scalar or an
    // empty shell of an array, never a deep tree.
    json::Value described;
    if (a.is_array()) {
      described.type = json::Type::Array;
    } else {
      auto value = json::from_nlohmann(a);
      if (!value) return std::move(value).take_error();
      described = std::move(*value);
    }
    return json::invalid_type(described, "a map");
  });
}

Result<model::Rule> Args::rule(std::string_view key) const {
  return read<model::Rule>(key,
                           [](const nlohmann::json& a) { return model::Rule::from_argument(a); });
}

Result<model::NoCachingConfig> Args::no_caching_config(std::string_view key) const {
  return read<model::NoCachingConfig>(
      key, [](const nlohmann::json& a) { return model::NoCachingConfig::deserialize(a); });
}

Result<model::ComposeRequest> Args::compose_request(std::string_view key) const {
  return read<model::ComposeRequest>(
      key, [](const nlohmann::json& a) { return model::ComposeRequest::deserialize(a); });
}

Result<rules::breakpoint::BreakpointEdit> Args::breakpoint_edit(std::string_view key) const {
  return read<rules::breakpoint::BreakpointEdit>(key, [](const nlohmann::json& a) {
    return rules::breakpoint::BreakpointEdit::from_argument(a);
  });
}

}  // namespace brelvo::app::commands
