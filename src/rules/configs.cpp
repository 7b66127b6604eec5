#include "rules/configs.h"

#include <functional>
#include <limits>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

namespace brelvo::rules {
namespace {

using nlohmann::json;

// One field of a record: its key and how a JSON value is stored into it.
// A reader returns false when the value does not have the field's type.
struct Field {
  std::string_view key;
  std::function<bool(const json&)> read;
};

// Parses `target` as one JSON value; fails on syntax errors, trailing text
// and on a key that occurs twice in the top-level object.
Result<json> parse_target(std::string_view target) {
  bool top_is_object = false;
  std::set<std::string> keys;
  std::string duplicate;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 0 && event == json::parse_event_t::object_start) top_is_object = true;
    if (top_is_object && depth == 1 && event == json::parse_event_t::key && parsed.is_string() &&
        !keys.insert(parsed.get<std::string>()).second && duplicate.empty())
      duplicate = parsed.get<std::string>();
    return true;
  };
  json value = json::parse(target.begin(), target.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error{"target is not one JSON value"};
  if (!duplicate.empty()) return Error{"duplicate field `" + duplicate + "`"};
  return value;
}

Result<> read_record(std::string_view target, std::span<const Field> fields) {
  auto parsed = parse_target(target);
  if (!parsed) return Error{parsed.error()};
  const json& value = parsed.value();
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      for (const Field& field : fields) {
        if (field.key != key) continue;
        if (!field.read(item)) return Error{"invalid type for field `" + key + "`"};
        break;
      }
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) return Error{"too many values"};
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!fields[i].read(value[i])) return Error{"invalid type for field `" + std::string(fields[i].key) + "`"};
    return {};
  }
  return Error{"target is neither an object nor an array"};
}

// An integer without fraction or sign that fits `max`.
bool read_unsigned(const json& v, std::uint64_t max, std::uint64_t& out) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() == 0) {  // "-0"
    n = 0;
  } else {
    return false;
  }
  if (n > max) return false;
  out = n;
  return true;
}

std::function<bool(const json&)> u64_field(std::uint64_t& out) {
  return [&out](const json& v) { return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), out); };
}

std::function<bool(const json&)> u16_field(std::uint16_t& out) {
  return [&out](const json& v) {
    std::uint64_t n = 0;
    if (!read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), n)) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
  };
}

std::function<bool(const json&)> bool_field(bool& out) {
  return [&out](const json& v) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
}

std::function<bool(const json&)> string_field(std::string& out) {
  return [&out](const json& v) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
}

std::function<bool(const json&)> optional_string_field(std::optional<std::string>& out) {
  return [&out](const json& v) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
}

std::function<bool(const json&)> strings_field(std::vector<std::string>& out) {
  return [&out](const json& v) {
    if (!v.is_array()) return false;
    std::vector<std::string> items;
    for (const json& item : v) {
      if (!item.is_string()) return false;
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return true;
  };
}

std::function<bool(const json&)> headers_field(model::HeaderList& out) {
  return [&out](const json& v) {
    if (!v.is_array()) return false;
    model::HeaderList items;
    for (const json& pair : v) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return false;
      items.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    out = std::move(items);
    return true;
  };
}

std::function<bool(const json&)> stage_field(Stage& out) {
  return [&out](const json& v) {
    if (!v.is_string()) return false;
    const auto& text = v.get_ref<const std::string&>();
    if (text == "request") {
      out = Stage::Request;
    } else if (text == "response") {
      out = Stage::Response;
    } else if (text == "both") {
      out = Stage::Both;
    } else {
      return false;
    }
    return true;
  };
}

template <class T>
T or_default(Result<T> read) {
  return read ? std::move(read).value() : T{};
}

}  // namespace

Result<RewriteConfig> read_rewrite_config(std::string_view target) {
  RewriteConfig c;
  const Field fields[] = {
      {"setHeaders", headers_field(c.set_headers)},
      {"removeHeaders", strings_field(c.remove_headers)},
      {"body", optional_string_field(c.body)},
      {"delayMs", u64_field(c.delay_ms)},
      {"responseSetHeaders", headers_field(c.response_set_headers)},
      {"responseRemoveHeaders", strings_field(c.response_remove_headers)},
      {"responseBody", optional_string_field(c.response_body)},
  };
  if (auto r = read_record(target, fields); !r) return Error{r.error()};
  return c;
}

Result<MockConfig> read_mock_config(std::string_view target) {
  MockConfig c;
  const Field fields[] = {
      {"status", u16_field(c.status)},     {"headers", headers_field(c.headers)},
      {"body", string_field(c.body)},      {"delayMs", u64_field(c.delay_ms)},
      {"disconnect", bool_field(c.disconnect)},
  };
  if (auto r = read_record(target, fields); !r) return Error{r.error()};
  return c;
}

Result<ReplyFromFlowConfig> read_reply_from_flow_config(std::string_view target) {
  ReplyFromFlowConfig c;
  const Field fields[] = {
      {"flowId", string_field(c.flow_id)},
      {"refreshTimes", bool_field(c.refresh_times)},
  };
  if (auto r = read_record(target, fields); !r) return Error{r.error()};
  return c;
}

Result<BreakpointConfig> read_breakpoint_config(std::string_view target) {
  BreakpointConfig c;
  const Field fields[] = {
      {"stage", stage_field(c.stage)},
      {"method", optional_string_field(c.method)},
  };
  if (auto r = read_record(target, fields); !r) return Error{r.error()};
  return c;
}

RewriteConfig rewrite_config_or_default(std::string_view target) { return or_default(read_rewrite_config(target)); }
MockConfig mock_config_or_default(std::string_view target) { return or_default(read_mock_config(target)); }
ReplyFromFlowConfig reply_from_flow_config_or_default(std::string_view target) {
  return or_default(read_reply_from_flow_config(target));
}
BreakpointConfig breakpoint_config_or_default(std::string_view target) {
  return or_default(read_breakpoint_config(target));
}

}  // namespace brelvo::rules
