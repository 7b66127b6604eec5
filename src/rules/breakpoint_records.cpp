#include "rules/breakpoint_records.h"

#include <array>
#include <utility>

#include "base/utf8.h"
#include "model/json_codec.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace brelvo::rules::breakpoint {
namespace {

using model::json::assign;
using model::json::Field;
using model::json::Presence;
using model::json::Value;

// `out` is the string `w` writes to.
void write_hit_members(model::json::ObjectWriter& w, std::string& out, const BreakpointHit& h) {
  w.string("id", h.id);
  w.string("flowId", h.flow_id);
  w.string("ruleId", h.rule_id);
  w.string("ruleName", h.rule_name);
  w.string("stage", stage_name(h.stage));
  w.string("method", h.method);
  w.string("url", h.url);
  out.push_back(',');  // status is never the first member
  model::serialize_optional_status(out, h.status);
  w.string("userAgent", h.user_agent);
  w.int64("createdAt", h.created_at);
  w.uint("remainingMs", h.remaining_ms);
  w.uint("timeoutMs", h.timeout_ms);
}

Result<std::optional<model::HeaderList>> read_optional_headers(Value& value) {
  if (value.is_null()) return std::optional<model::HeaderList>();
  auto list = model::json::read_pair_list(value);
  if (!list) return std::move(list).take_error();
  return std::optional<model::HeaderList>(std::move(*list));
}

// Object keys may be missing or null; the array form holds all five.
constexpr std::array<Field<BreakpointEdit>, 5> kEditFields{{
    {"url", Presence::ObjectOnly,
     [](BreakpointEdit& e, Value& v) {
       return assign(e.url, model::json::read_optional_string(v));
     }},
    {"method", Presence::ObjectOnly,
     [](BreakpointEdit& e, Value& v) {
       return assign(e.method, model::json::read_optional_string(v));
     }},
    {"status", Presence::ObjectOnly,
     [](BreakpointEdit& e, Value& v) {
       return assign(e.status, model::json::read_optional_u16(v));
     }},
    {"headers", Presence::ObjectOnly,
     [](BreakpointEdit& e, Value& v) { return assign(e.headers, read_optional_headers(v)); }},
    {"body", Presence::ObjectOnly,
     [](BreakpointEdit& e, Value& v) {
       return assign(e.body, model::json::read_optional_string(v));
     }},
}};

constexpr std::string_view kEditName = "struct BreakpointEdit";

Result<BreakpointEdit> read_edit(Value& value) {
  BreakpointEdit edit;
  if (auto read = model::json::read_record<BreakpointEdit>(value, kEditName, kEditFields, edit);
      !read)
    return std::move(read).take_error();
  return edit;
}

}  // namespace

void BreakpointMessage::set_body_bytes(std::string bytes) {
  body = base::to_utf8_lossy(bytes);
  original_body = std::move(bytes);
}

const std::string& BreakpointMessage::body_bytes() const {
  if (!body_edited && original_body) return *original_body;
  return body;
}

void BreakpointHit::serialize(std::string& out) const {
  model::json::ObjectWriter w(out);
  write_hit_members(w, out, *this);
  w.close();
}

void serialize_hits(std::string& out, const std::vector<BreakpointHit>& hits) {
  model::json::append_record_list(out, hits);
}

void BreakpointDetail::serialize(std::string& out) const {
  model::json::ObjectWriter w(out);
  write_hit_members(w, out, hit);
  model::json::append_pair_list(w.key("headers"), headers);
  w.string("body", body);
  w.boolean("edited", edited);
  w.close();
}

Result<BreakpointEdit> BreakpointEdit::from_argument(const nlohmann::json& value) {
  auto tree = model::json::from_nlohmann(value);
  if (!tree) return std::move(tree).take_error();
  return read_edit(*tree);
}

Result<BreakpointEdit> BreakpointEdit::deserialize(std::string_view text) {
  auto tree = model::json::parse(text);
  if (!tree) return std::move(tree).take_error();
  return read_edit(*tree);
}

}  // namespace brelvo::rules::breakpoint
