#include "rules/configs.h"

#include <array>

#include "model/json_codec.h"
#include "model/json_reader.h"

namespace brelvo::rules {
namespace {

namespace json = model::json;
using json::Presence;

constexpr std::array<json::Field<RewriteConfig>, 7> kRewriteFields = {{
    {"setHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.set_headers, json::read_pair_list(v));
     }},
    {"removeHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.remove_headers, json::read_string_list(v));
     }},
    {"body", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.body, json::read_optional_string(v));
     }},
    {"delayMs", Presence::Default,
     [](RewriteConfig& c, json::Value& v) { return json::assign(c.delay_ms, json::read_u64(v)); }},
    {"responseSetHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.response_set_headers, json::read_pair_list(v));
     }},
    {"responseRemoveHeaders", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.response_remove_headers, json::read_string_list(v));
     }},
    {"responseBody", Presence::Default,
     [](RewriteConfig& c, json::Value& v) {
       return json::assign(c.response_body, json::read_optional_string(v));
     }},
}};

constexpr std::array<json::Field<MockConfig>, 5> kMockFields = {{
    {"status", Presence::Default,
     [](MockConfig& c, json::Value& v) { return json::assign(c.status, json::read_u16(v)); }},
    {"headers", Presence::Default,
     [](MockConfig& c, json::Value& v) {
       return json::assign(c.headers, json::read_pair_list(v));
     }},
    {"body", Presence::Default,
     [](MockConfig& c, json::Value& v) { return json::assign(c.body, json::read_string(v)); }},
    {"delayMs", Presence::Default,
     [](MockConfig& c, json::Value& v) { return json::assign(c.delay_ms, json::read_u64(v)); }},
    {"disconnect", Presence::Default,
     [](MockConfig& c, json::Value& v) { return json::assign(c.disconnect, json::read_bool(v)); }},
}};

constexpr std::array<json::Field<ReplyFromFlowConfig>, 2> kReplyFields = {{
    {"flowId", Presence::Default,
     [](ReplyFromFlowConfig& c, json::Value& v) {
       return json::assign(c.flow_id, json::read_string(v));
     }},
    {"refreshTimes", Presence::Default,
     [](ReplyFromFlowConfig& c, json::Value& v) {
       return json::assign(c.refresh_times, json::read_bool(v));
     }},
}};

Result<Stage> stage_from_name(std::string_view name) {
  if (name == "request") return Stage::Request;
  if (name == "response") return Stage::Response;
  if (name == "both") return Stage::Both;
  return json::unknown_variant(name, "one of `request`, `response`, `both`");
}

// "request", "response" or "both", or an object whose one member names the
// stage and holds null ({"response":null}).
Result<Stage> read_stage(const json::Value& value) {
  return json::read_unit_variant<Stage>(value, stage_from_name);
}

constexpr std::array<json::Field<BreakpointConfig>, 2> kBreakpointFields = {{
    {"stage", Presence::Default,
     [](BreakpointConfig& c, json::Value& v) { return json::assign(c.stage, read_stage(v)); }},
    {"method", Presence::Default,
     [](BreakpointConfig& c, json::Value& v) {
       return json::assign(c.method, json::read_optional_string(v));
     }},
}};

template <class T>
T or_default(Result<T> read) {
  return read ? std::move(read).value() : T{};
}

}  // namespace

Result<RewriteConfig> read_rewrite_config(std::string_view target) {
  return json::read_text<RewriteConfig>(target, "struct RewriteConfig", kRewriteFields);
}
Result<MockConfig> read_mock_config(std::string_view target) {
  return json::read_text<MockConfig>(target, "struct MockConfig", kMockFields);
}
Result<ReplyFromFlowConfig> read_reply_from_flow_config(std::string_view target) {
  return json::read_text<ReplyFromFlowConfig>(target, "struct ReplyFromFlowConfig", kReplyFields);
}
Result<BreakpointConfig> read_breakpoint_config(std::string_view target) {
  return json::read_text<BreakpointConfig>(target, "struct BreakpointConfig", kBreakpointFields);
}

RewriteConfig rewrite_config_or_default(std::string_view target) {
  return or_default(read_rewrite_config(target));
}
MockConfig mock_config_or_default(std::string_view target) {
  return or_default(read_mock_config(target));
}
ReplyFromFlowConfig reply_from_flow_config_or_default(std::string_view target) {
  return or_default(read_reply_from_flow_config(target));
}
BreakpointConfig breakpoint_config_or_default(std::string_view target) {
  return or_default(read_breakpoint_config(target));
}

}  // namespace brelvo::rules
