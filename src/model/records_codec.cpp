// JSON form of the rule, settings and reply records.
#include <array>

#include <nlohmann/json.hpp>

#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace brelvo::model {
namespace {

using json::assign;
using json::Field;
using json::Presence;
using json::Value;

// Reads a command argument parsed by the shell as the record R.
template <class R, std::size_t N>
Result<R> read_argument(const nlohmann::json& argument, std::string_view name,
                        const std::array<Field<R>, N>& fields) {
  auto value = json::from_nlohmann(argument);
  if (!value) return std::move(value).take_error();
  return json::read_value<R>(*value, name, fields);
}

// ---- Rule ----

constexpr std::array<Field<Rule>, 6> kRuleFields{{
    {"id", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.id, json::read_string(v)); }},
    {"name", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.name, json::read_string(v)); }},
    {"kind", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.kind, json::read_string(v)); }},
    {"pattern", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.pattern, json::read_string(v)); }},
    {"target", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.target, json::read_string(v)); }},
    {"enabled", Presence::Required,
     [](Rule& r, Value& v) { return assign(r.enabled, json::read_bool(v)); }},
}};

// ---- NoCachingConfig ----

constexpr std::string_view kModeExpected = "`all` or `only`";

Result<NoCachingMode> mode_from_name(std::string_view name) {
  if (name == "all") return NoCachingMode::All;
  if (name == "only") return NoCachingMode::Only;
  return json::unknown_variant(name, kModeExpected);
}

// "all" or "only", or an object whose one member names the mode and holds null.
Result<NoCachingMode> read_mode(const Value& value) {
  return json::read_unit_variant<NoCachingMode>(value, mode_from_name);
}

constexpr std::array<Field<NoCachingConfig>, 3> kNoCachingFields{{
    {"enabled", Presence::Default,
     [](NoCachingConfig& r, Value& v) { return assign(r.enabled, json::read_bool(v)); }},
    {"mode", Presence::Default,
     [](NoCachingConfig& r, Value& v) { return assign(r.mode, read_mode(v)); }},
    {"domains", Presence::Default,
     [](NoCachingConfig& r, Value& v) { return assign(r.domains, json::read_string_list(v)); }},
}};

// ---- ComposeRequest ----

constexpr std::array<Field<ComposeRequest>, 4> kComposeFields{{
    {"method", Presence::Required,
     [](ComposeRequest& r, Value& v) { return assign(r.method, json::read_string(v)); }},
    {"url", Presence::Required,
     [](ComposeRequest& r, Value& v) { return assign(r.url, json::read_string(v)); }},
    {"headers", Presence::Required,
     [](ComposeRequest& r, Value& v) { return assign(r.headers, json::read_pair_list(v)); }},
    {"body", Presence::Default,
     [](ComposeRequest& r, Value& v) { return assign(r.body, json::read_string(v)); }},
}};

}  // namespace

void Rule::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.string("id", id);
  w.string("name", name);
  w.string("kind", kind);
  w.string("pattern", pattern);
  w.string("target", target);
  w.boolean("enabled", enabled);
  w.close();
}

Result<Rule> Rule::deserialize(std::string_view json) {
  return json::read_text<Rule>(json, "struct Rule", kRuleFields);
}

Result<Rule> Rule::from_argument(const nlohmann::json& value) {
  return read_argument<Rule>(value, "struct Rule", kRuleFields);
}

std::string NoCachingConfig::body() const {
  std::string out;
  json::ObjectWriter w(out);
  w.boolean("enabled", enabled);
  w.string("mode", mode == NoCachingMode::Only ? "only" : "all");
  json::append_string_list(w.key("domains"), domains);
  w.close();
  return out;
}

Result<NoCachingConfig> NoCachingConfig::deserialize(const nlohmann::json& value) {
  return read_argument<NoCachingConfig>(value, "struct NoCachingConfig", kNoCachingFields);
}

std::string PassthroughConfig::body() const {
  std::string out;
  json::ObjectWriter w(out);
  w.boolean("enabled", enabled);
  json::append_string_list(w.key("domains"), domains);
  w.close();
  return out;
}

std::string ProxyStatus::body() const {
  std::string out;
  json::ObjectWriter w(out);
  w.boolean("running", running);
  w.string("host", host);
  w.uint("port", port);
  w.uint("captured", captured);
  w.close();
  return out;
}

std::string FlowList::body() const {
  std::string out;
  json::ObjectWriter w(out);
  json::append_record_list(w.key("flows"), flows);
  json::append_pair_list(w.key("errors"), errors);
  w.close();
  return out;
}

Result<ComposeRequest> ComposeRequest::deserialize(const nlohmann::json& value) {
  return read_argument<ComposeRequest>(value, "struct ComposeRequest", kComposeFields);
}

}  // namespace brelvo::model
