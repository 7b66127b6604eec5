#include "rules/breakpoint_records.h"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "rules/user_text.h"

namespace brelvo::breakpoint {
namespace {

using nlohmann::json;

// ---- writers ---------------------------------------------------------------

void append_string(std::string& out, std::string_view text) {
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // keys are fixed ASCII names
  out += "\":";
}

void append_hit_members(std::string& out, const BreakpointHit& h) {
  append_key(out, "id");
  append_string(out, h.id);
  out += ',';
  append_key(out, "flowId");
  append_string(out, h.flow_id);
  out += ',';
  append_key(out, "ruleId");
  append_string(out, h.rule_id);
  out += ',';
  append_key(out, "ruleName");
  append_string(out, h.rule_name);
  out += ',';
  append_key(out, "stage");
  append_string(out, stage_name(h.stage));
  out += ',';
  append_key(out, "method");
  append_string(out, h.method);
  out += ',';
  append_key(out, "url");
  append_string(out, h.url);
  out += ',';
  model::serialize_optional_status(out, h.status);
  out += ',';
  append_key(out, "userAgent");
  append_string(out, h.user_agent);
  out += ',';
  append_key(out, "createdAt");
  out += std::to_string(h.created_at);
  out += ',';
  append_key(out, "remainingMs");
  out += std::to_string(h.remaining_ms);
  out += ',';
  append_key(out, "timeoutMs");
  out += std::to_string(h.timeout_ms);
}

// ---- readers ---------------------------------------------------------------

std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(std::string_view field, const json& v, std::string_view expected) {
  return Error{"invalid type for " + std::string(field) + ": " + type_name(v) + ", expected " +
               std::string(expected)};
}

Result<std::optional<std::string>> read_text(std::string_view field, const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return invalid_type(field, v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::optional<std::uint16_t>> read_status(const json& v) {
  if (v.is_null()) return std::optional<std::uint16_t>();
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
      return Error{"invalid value for status: " + v.dump() + ", expected an integer from 0 to 65535"};
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > 65535)
      return Error{"invalid value for status: " + v.dump() + ", expected an integer from 0 to 65535"};
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
  }
  return invalid_type("status", v, "an integer from 0 to 65535");
}

Result<std::optional<model::HeaderList>> read_headers(const json& v) {
  if (v.is_null()) return std::optional<model::HeaderList>();
  if (!v.is_array()) return invalid_type("headers", v, "a list of [name, value] pairs");
  model::HeaderList list;
  list.reserve(v.size());
  for (const json& pair : v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return invalid_type("headers", pair, "a [name, value] pair of strings");
    list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional<model::HeaderList>(std::move(list));
}

// Reads field number `index` (declaration order) into `edit`.
Result<> read_field(BreakpointEdit& edit, int index, const json& v) {
  switch (index) {
    case 0: {
      auto r = read_text("url", v);
      if (!r) return std::move(r).take_error();
      edit.url = std::move(r).value();
      return {};
    }
    case 1: {
      auto r = read_text("method", v);
      if (!r) return std::move(r).take_error();
      edit.method = std::move(r).value();
      return {};
    }
    case 2: {
      auto r = read_status(v);
      if (!r) return std::move(r).take_error();
      edit.status = r.value();
      return {};
    }
    case 3: {
      auto r = read_headers(v);
      if (!r) return std::move(r).take_error();
      edit.headers = std::move(r).value();
      return {};
    }
    default: {
      auto r = read_text("body", v);
      if (!r) return std::move(r).take_error();
      edit.body = std::move(r).value();
      return {};
    }
  }
}

constexpr std::string_view kFields[] = {"url", "method", "status", "headers", "body"};

}  // namespace

void BreakpointMessage::set_body_bytes(std::string bytes) {
  body = rules::utf8_lossy(bytes);
  original_body = std::move(bytes);
}

const std::string& BreakpointMessage::body_bytes() const {
  if (!body_edited && original_body) return *original_body;
  return body;
}

void BreakpointHit::serialize(std::string& out) const {
  out += '{';
  append_hit_members(out, *this);
  out += '}';
}

void serialize_hits(std::string& out, const std::vector<BreakpointHit>& hits) {
  out += '[';
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    hits[i].serialize(out);
  }
  out += ']';
}

void BreakpointDetail::serialize(std::string& out) const {
  out += '{';
  append_hit_members(out, hit);
  out += ',';
  append_key(out, "headers");
  out += '[';
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_string(out, headers[i].first);
    out += ',';
    append_string(out, headers[i].second);
    out += ']';
  }
  out += "],";
  append_key(out, "body");
  append_string(out, body);
  out += ',';
  append_key(out, "edited");
  out += edited ? "true" : "false";
  out += '}';
}

Result<BreakpointEdit> BreakpointEdit::from_argument(const json& value) {
  BreakpointEdit edit;
  if (value.is_object()) {
    for (int i = 0; i < 5; ++i) {
      auto it = value.find(std::string(kFields[i]));
      if (it == value.end()) continue;
      if (auto r = read_field(edit, i, *it); !r) return std::move(r).take_error();
    }
    return edit;
  }
  if (value.is_array()) {
    if (value.size() != 5)
      return Error{"invalid length " + std::to_string(value.size()) +
                   ", expected an array of 5 elements (url, method, status, headers, body)"};
    for (int i = 0; i < 5; ++i)
      if (auto r = read_field(edit, i, value[static_cast<std::size_t>(i)]); !r)
        return std::move(r).take_error();
    return edit;
  }
  return invalid_type("BreakpointEdit", value, "an object or an array");
}

Result<BreakpointEdit> BreakpointEdit::deserialize(std::string_view text) {
  // The parsed value keeps only the last of repeated keys, so they are caught
  // while parsing.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error{"invalid JSON for BreakpointEdit"};
  if (repeated) return Error{"duplicate field `" + *repeated + "`"};
  return from_argument(value);
}

}  // namespace brelvo::breakpoint
