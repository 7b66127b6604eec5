// JSON form of the traffic records: Flow, Timing, RuleHit, WebSocketMessage.
#include <array>

#include "model/flow.h"
#include "model/json_codec.h"
#include "model/json_writer.h"

namespace brelvo::model {
namespace {

using json::assign;
using json::Field;
using json::Presence;
using json::Value;

void write_optional_u64(json::ObjectWriter& w, std::string_view key,
                        const std::optional<std::uint64_t>& value) {
  if (value) {
    w.uint(key, *value);
  } else {
    w.null(key);
  }
}

// ---- Timing ----

constexpr std::array<Field<Timing>, 5> kTimingFields{{
    {"dnsMs", Presence::Default,
     [](Timing& r, Value& v) { return assign(r.dns_ms, json::read_optional_u64(v)); }},
    {"connectMs", Presence::Default,
     [](Timing& r, Value& v) { return assign(r.connect_ms, json::read_optional_u64(v)); }},
    {"tlsMs", Presence::Default,
     [](Timing& r, Value& v) { return assign(r.tls_ms, json::read_optional_u64(v)); }},
    {"ttfbMs", Presence::Default,
     [](Timing& r, Value& v) { return assign(r.ttfb_ms, json::read_optional_u64(v)); }},
    {"downloadMs", Presence::Default,
     [](Timing& r, Value& v) { return assign(r.download_ms, json::read_optional_u64(v)); }},
}};

Result<Timing> read_timing(Value& value) {
  return json::read_value<Timing>(value, "struct Timing", kTimingFields);
}

Result<std::optional<Timing>> read_optional_timing(Value& value) {
  if (value.is_null()) return std::optional<Timing>();
  auto timing = read_timing(value);
  if (!timing) return std::move(timing).take_error();
  return std::optional<Timing>(std::move(*timing));
}

// ---- RuleHit ----

constexpr std::array<Field<RuleHit>, 4> kRuleHitFields{{
    {"id", Presence::Required,
     [](RuleHit& r, Value& v) { return assign(r.id, json::read_string(v)); }},
    {"name", Presence::Required,
     [](RuleHit& r, Value& v) { return assign(r.name, json::read_string(v)); }},
    {"kind", Presence::Required,
     [](RuleHit& r, Value& v) { return assign(r.kind, json::read_string(v)); }},
    {"action", Presence::Required,
     [](RuleHit& r, Value& v) { return assign(r.action, json::read_string(v)); }},
}};

Result<RuleHit> read_rule_hit(Value& value) {
  return json::read_value<RuleHit>(value, "struct RuleHit", kRuleHitFields);
}

Result<std::vector<RuleHit>> read_rule_hits(Value& value) {
  if (value.type != json::Type::Array) return json::invalid_type(value, "a sequence");
  std::vector<RuleHit> hits;
  hits.reserve(value.items.size());
  for (Value& item : value.items) {
    auto hit = read_rule_hit(item);
    if (!hit) return std::move(hit).take_error();
    hits.push_back(std::move(*hit));
  }
  return hits;
}

// ---- Flow ----

constexpr std::array<Field<Flow>, 29> kFlowFields{{
    {"id", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.id, json::read_string(v)); }},
    {"method", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.method, json::read_string(v)); }},
    {"scheme", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.scheme, json::read_string(v)); }},
    {"host", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.host, json::read_string(v)); }},
    {"port", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.port, json::read_u16(v)); }},
    {"path", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.path, json::read_string(v)); }},
    {"status", Presence::ObjectOnly,
     [](Flow& r, Value& v) { return assign(r.status, json::read_optional_u16(v)); }},
    {"startedAt", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.started_at, json::read_i64(v)); }},
    {"durationMs", Presence::ObjectOnly,
     [](Flow& r, Value& v) { return assign(r.duration_ms, json::read_optional_u64(v)); }},
    {"requestSize", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.request_size, json::read_u64(v)); }},
    {"responseSize", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.response_size, json::read_u64(v)); }},
    {"requestHeaders", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.request_headers, json::read_pair_list(v)); }},
    {"responseHeaders", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.response_headers, json::read_pair_list(v)); }},
    {"requestBody", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.request_body, json::read_string(v)); }},
    {"responseBody", Presence::Required,
     [](Flow& r, Value& v) { return assign(r.response_body, json::read_string(v)); }},
    {"requestBodyBase64", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.request_body_base64, json::read_string(v)); }},
    {"responseBodyBase64", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.response_body_base64, json::read_string(v)); }},
    {"responseBodyTruncated", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.response_body_truncated, json::read_bool(v)); }},
    {"error", Presence::ObjectOnly,
     [](Flow& r, Value& v) { return assign(r.error, json::read_optional_string(v)); }},
    {"websocket", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.websocket, json::read_bool(v)); }},
    {"origin", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.origin, json::read_string(v)); }},
    {"timing", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.timing, read_optional_timing(v)); }},
    {"ruleHits", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.rule_hits, read_rule_hits(v)); }},
    {"flag", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.flag, json::read_optional_string(v)); }},
    {"comment", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.comment, json::read_string(v)); }},
    {"clientSni", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.client_sni, json::read_optional_string(v)); }},
    {"clientAlpn", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.client_alpn, json::read_string_list(v)); }},
    {"connectionId", Presence::Default,
     [](Flow& r, Value& v) { return assign(r.connection_id, json::read_optional_string(v)); }},
    {"seq", Presence::Default, [](Flow& r, Value& v) { return assign(r.seq, json::read_i64(v)); }},
}};

// ---- WebSocketMessage ----

constexpr std::array<Field<WebSocketMessage>, 10> kMessageFields{{
    {"id", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.id, json::read_string(v)); }},
    {"flowId", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.flow_id, json::read_string(v)); }},
    {"direction", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.direction, json::read_string(v)); }},
    {"kind", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.kind, json::read_string(v)); }},
    {"startedAt", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.started_at, json::read_i64(v)); }},
    {"size", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.size, json::read_u64(v)); }},
    {"payload", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.payload, json::read_string(v)); }},
    {"truncated", Presence::Required,
     [](WebSocketMessage& r, Value& v) { return assign(r.truncated, json::read_bool(v)); }},
    {"payloadEncoding", Presence::Default,
     [](WebSocketMessage& r, Value& v) {
       return assign(r.payload_encoding, json::read_string(v));
     }},
    {"compressed", Presence::Default,
     [](WebSocketMessage& r, Value& v) { return assign(r.compressed, json::read_bool(v)); }},
}};

// The body members of a Flow by key and by position in the array form.
constexpr std::array<std::string_view, 4> kFlowBodyKeys{"requestBody", "responseBody",
                                                        "requestBodyBase64", "responseBodyBase64"};
constexpr std::array<std::size_t, 4> kFlowBodyPositions{13, 14, 15, 16};
static_assert(kFlowFields[13].key == kFlowBodyKeys[0] && kFlowFields[14].key == kFlowBodyKeys[1] &&
              kFlowFields[15].key == kFlowBodyKeys[2] && kFlowFields[16].key == kFlowBodyKeys[3]);

}  // namespace

void serialize_optional_status(std::string& out, std::optional<std::uint16_t> status) {
  json::append_string(out, "status");
  out.push_back(':');
  if (status) {
    json::append_uint(out, *status);
  } else {
    out += "null";
  }
}

void Timing::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  write_optional_u64(w, "dnsMs", dns_ms);
  write_optional_u64(w, "connectMs", connect_ms);
  write_optional_u64(w, "tlsMs", tls_ms);
  write_optional_u64(w, "ttfbMs", ttfb_ms);
  write_optional_u64(w, "downloadMs", download_ms);
  w.close();
}

Result<Timing> Timing::deserialize(std::string_view json) {
  return json::read_text<Timing>(json, "struct Timing", kTimingFields);
}

void RuleHit::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.string("id", id);
  w.string("name", name);
  w.string("kind", kind);
  w.string("action", action);
  w.close();
}

Result<RuleHit> RuleHit::deserialize(std::string_view json) {
  return json::read_text<RuleHit>(json, "struct RuleHit", kRuleHitFields);
}

void Flow::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.string("id", id);
  w.string("method", method);
  w.string("scheme", scheme);
  w.string("host", host);
  w.uint("port", port);
  w.string("path", path);
  out.push_back(',');
  serialize_optional_status(out, status);
  w.int64("startedAt", started_at);
  write_optional_u64(w, "durationMs", duration_ms);
  w.uint("requestSize", request_size);
  w.uint("responseSize", response_size);
  json::append_pair_list(w.key("requestHeaders"), request_headers);
  json::append_pair_list(w.key("responseHeaders"), response_headers);
  w.string("requestBody", request_body);
  w.string("responseBody", response_body);
  if (!request_body_base64.empty()) w.string("requestBodyBase64", request_body_base64);
  if (!response_body_base64.empty()) w.string("responseBodyBase64", response_body_base64);
  if (response_body_truncated) w.boolean("responseBodyTruncated", true);
  if (error) {
    w.string("error", *error);
  } else {
    w.null("error");
  }
  w.boolean("websocket", websocket);
  w.string("origin", origin);
  if (timing) {
    timing->serialize(w.key("timing"));
  } else {
    w.null("timing");
  }
  json::append_record_list(w.key("ruleHits"), rule_hits);
  if (flag) w.string("flag", *flag);
  if (!comment.empty()) w.string("comment", comment);
  if (client_sni) w.string("clientSni", *client_sni);
  if (!client_alpn.empty()) json::append_string_list(w.key("clientAlpn"), client_alpn);
  if (connection_id) w.string("connectionId", *connection_id);
  if (seq != 0) w.int64("seq", seq);
  w.close();
}

Result<Flow> Flow::deserialize(std::string_view json) {
  Flow flow;
  flow.origin = default_origin();
  return json::read_text<Flow>(json, "struct Flow", kFlowFields, std::move(flow));
}

Result<Flow> Flow::deserialize_summary(std::string_view json) {
  static constexpr json::SkipStrings kSkipBodies{kFlowBodyKeys, kFlowBodyPositions};
  Flow flow;
  flow.origin = default_origin();
  auto value = json::parse(json, kSkipBodies);
  if (!value) return std::move(value).take_error();
  return json::read_value<Flow>(*value, "struct Flow", kFlowFields, std::move(flow));
}

void WebSocketMessage::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.string("id", id);
  w.string("flowId", flow_id);
  w.string("direction", direction);
  w.string("kind", kind);
  w.int64("startedAt", started_at);
  w.uint("size", size);
  w.string("payload", payload);
  w.boolean("truncated", truncated);
  if (payload_encoding != "text") w.string("payloadEncoding", payload_encoding);
  if (compressed) w.boolean("compressed", true);
  w.close();
}

Result<WebSocketMessage> WebSocketMessage::deserialize(std::string_view json) {
  WebSocketMessage message;
  message.payload_encoding = default_encoding();
  return json::read_text<WebSocketMessage>(json, "struct WebSocketMessage", kMessageFields,
                                           std::move(message));
}

}  // namespace brelvo::model
