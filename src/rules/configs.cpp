#include "rules/configs.h"

#include <span>

#include "model/json_codec.h"
#include "model/json_reader.h"

namespace brelvo::rules {
namespace {

namespace json = model::json;
using json::Presence;

// Parses `target` and reads it as the record `name` with `fields`.
template <class R>
Result<R> read_target(std::string_view target, std::string_view name, std::span<const json::Field<R>> fields) {
  auto parsed = json::parse(target);
  if (!parsed) return Error{parsed.error()};
  R record;
  if (auto read = json::read_record(parsed.value(), name, fields, record); !read) return Error{read.error()};
  return record;
}

// Stores a reader's value into a field, or passes its error on.
template <class T, class F>
Result<> assign(Result<T> read, F& field) {
  if (!read) return Error{read.error()};
  field = std::move(read).value();
  return {};
}

constexpr json::Field<RewriteConfig> kRewriteFields[] = {
    {"setHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_pair_list(v), c.set_headers); }},
    {"removeHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_string_list(v), c.remove_headers); }},
    {"body", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_optional_string(v), c.body); }},
    {"delayMs", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_u64(v), c.delay_ms); }},
    {"responseSetHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_pair_list(v), c.response_set_headers); }},
    {"responseRemoveHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_string_list(v), c.response_remove_headers); }},
    {"responseBody", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return assign(json::read_optional_string(v), c.response_body); }},
};

constexpr json::Field<MockConfig> kMockFields[] = {
    {"status", Presence::Default, [](MockConfig& c, json::Value& v) { return assign(json::read_u16(v), c.status); }},
    {"headers", Presence::Default,
     [](MockConfig& c, json::Value& v) { return assign(json::read_pair_list(v), c.headers); }},
    {"body", Presence::Default, [](MockConfig& c, json::Value& v) { return assign(json::read_string(v), c.body); }},
    {"delayMs", Presence::Default, [](MockConfig& c, json::Value& v) { return assign(json::read_u64(v), c.delay_ms); }},
    {"disconnect", Presence::Default,
     [](MockConfig& c, json::Value& v) { return assign(json::read_bool(v), c.disconnect); }},
};

constexpr json::Field<ReplyFromFlowConfig> kReplyFields[] = {
    {"flowId", Presence::Default,
     [](ReplyFromFlowConfig& c, json::Value& v) { return assign(json::read_string(v), c.flow_id); }},
    {"refreshTimes", Presence::Default,
     [](ReplyFromFlowConfig& c, json::Value& v) { return assign(json::read_bool(v), c.refresh_times); }},
};

Result<Stage> read_stage(json::Value& value) {
  auto text = json::read_string(value);
  if (!text) return Error{text.error()};
  if (text.value() == "request") return Stage::Request;
  if (text.value() == "response") return Stage::Response;
  if (text.value() == "both") return Stage::Both;
  return json::unknown_variant(text.value(), "one of `request`, `response`, `both`");
}

constexpr json::Field<BreakpointConfig> kBreakpointFields[] = {
    {"stage", Presence::Default, [](BreakpointConfig& c, json::Value& v) { return assign(read_stage(v), c.stage); }},
    {"method", Presence::Default,
     [](BreakpointConfig& c, json::Value& v) { return assign(json::read_optional_string(v), c.method); }},
};

template <class T>
T or_default(Result<T> read) {
  return read ? std::move(read).value() : T{};
}

}  // namespace

Result<RewriteConfig> read_rewrite_config(std::string_view target) {
  return read_target<RewriteConfig>(target, "struct RewriteConfig", kRewriteFields);
}
Result<MockConfig> read_mock_config(std::string_view target) {
  return read_target<MockConfig>(target, "struct MockConfig", kMockFields);
}
Result<ReplyFromFlowConfig> read_reply_from_flow_config(std::string_view target) {
  return read_target<ReplyFromFlowConfig>(target, "struct ReplyFromFlowConfig", kReplyFields);
}
Result<BreakpointConfig> read_breakpoint_config(std::string_view target) {
  return read_target<BreakpointConfig>(target, "struct BreakpointConfig", kBreakpointFields);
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
