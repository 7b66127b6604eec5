// Reading the HAR records out of a parsed JSON value.
#include <array>
#include <cstdint>
#include <vector>

#include "har/document.h"
#include "model/json_codec.h"

namespace brelvo::har {
namespace {

using model::json::assign;
using model::json::Field;
using model::json::Presence;
using model::json::Type;
using model::json::Value;
namespace json = model::json;

// Reads `value` as the record `name` into `record` (which holds the
// defaults). Objects: unknown keys are skipped and a repeated key counts with
// its last value, read at the place of that last occurrence. Arrays and
// every other type follow json::read_record.
template <class R, std::size_t N>
std::size_t field_index(const std::array<Field<R>, N>& fields, std::string_view key) {
  std::size_t i = 0;
  while (i < N && fields[i].key != key) ++i;
  return i;
}

// Reads `value` as the record `name` into `record` (which holds the
// defaults). Objects: unknown keys are skipped and a repeated key counts with
// its last value, read at the place of that last occurrence. Arrays and
// every other type follow json::read_record.
template <class R, std::size_t N>
Result<> read_fields(Value& value, std::string_view name, const std::array<Field<R>, N>& fields,
                     R& record) {
  if (value.type != Type::Object) return json::read_record(value, name, fields, record);
  std::array<std::size_t, N> last;
  last.fill(SIZE_MAX);
  // The field of each member (N for none), found once.
  std::vector<std::size_t> index(value.members.size());
  std::size_t next = 0;  // keys mostly come in table order: try the next one first
  for (std::size_t m = 0; m < value.members.size(); ++m) {
    const std::string& key = value.members[m].key;
    const std::size_t i = next < N && fields[next].key == key ? next : field_index(fields, key);
    index[m] = i;
    if (i == N) continue;
    next = i + 1;
    last[i] = m;
  }
  for (std::size_t m = 0; m < value.members.size(); ++m) {
    const std::size_t i = index[m];
    if (i == N || last[i] != m) continue;
    if (auto read = fields[i].read(record, value.members[m].value); !read) return read;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (last[i] == SIZE_MAX && fields[i].presence == Presence::Required)
      return json::missing_field(fields[i].key);
  return {};
}

template <class R, std::size_t N>
Result<R> read_as(Value& value, std::string_view name, const std::array<Field<R>, N>& fields) {
  R record;
  if (auto read = read_fields(value, name, fields, record); !read)
    return std::move(read).take_error();
  return record;
}

// A nullable record: null reads as absent.
template <class R, class Read>
Result<std::optional<R>> read_optional(Value& value, Read read) {
  if (value.is_null()) return std::optional<R>();
  auto record = read(value);
  if (!record) return std::move(record).take_error();
  return std::optional<R>(std::move(*record));
}

template <class R, class Read>
Result<std::vector<R>> read_list(Value& value, Read read) {
  if (value.type != Type::Array) return json::invalid_type(value, "a sequence");
  std::vector<R> out;
  out.reserve(value.items.size());
  for (Value& item : value.items) {
    auto record = read(item);
    if (!record) return std::move(record).take_error();
    out.push_back(std::move(*record));
  }
  return out;
}

Result<std::optional<std::int64_t>> read_optional_i64(const Value& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  auto number = json::read_i64(value);
  if (!number) return std::move(number).take_error();
  return std::optional<std::int64_t>(*number);
}

Result<std::optional<double>> read_optional_f64(const Value& value) {
  if (value.is_null()) return std::optional<double>();
  auto number = json::read_f64(value);
  if (!number) return std::move(number).take_error();
  return std::optional<double>(*number);
}

Result<std::optional<bool>> read_optional_bool(const Value& value) {
  if (value.is_null()) return std::optional<bool>();
  auto flag = json::read_bool(value);
  if (!flag) return std::move(flag).take_error();
  return std::optional<bool>(*flag);
}

// ---- HarNameValue, HarCreator ----

constexpr std::array<Field<HarNameValue>, 2> kNameValueFields{{
    {"name", Presence::Default,
     [](HarNameValue& r, Value& v) { return assign(r.name, json::read_string(v)); }},
    {"value", Presence::Default,
     [](HarNameValue& r, Value& v) { return assign(r.value, json::read_string(v)); }},
}};

Result<HarNameValue> read_name_value(Value& value) {
  return read_as(value, "struct HarNameValue", kNameValueFields);
}

Result<std::vector<HarNameValue>> read_name_values(Value& value) {
  return read_list<HarNameValue>(value, read_name_value);
}

constexpr std::array<Field<HarCreator>, 2> kCreatorFields{{
    {"name", Presence::Default,
     [](HarCreator& r, Value& v) { return assign(r.name, json::read_string(v)); }},
    {"version", Presence::Default,
     [](HarCreator& r, Value& v) { return assign(r.version, json::read_string(v)); }},
}};

Result<HarCreator> read_creator(Value& value) {
  return read_as(value, "struct HarCreator", kCreatorFields);
}

// ---- HarRequest, HarPostData ----

constexpr std::array<Field<HarPostData>, 4> kPostDataFields{{
    {"mimeType", Presence::Default,
     [](HarPostData& r, Value& v) { return assign(r.mime_type, json::read_string(v)); }},
    {"text", Presence::Default,
     [](HarPostData& r, Value& v) { return assign(r.text, json::read_optional_string(v)); }},
    {"encoding", Presence::Default,
     [](HarPostData& r, Value& v) { return assign(r.encoding, json::read_optional_string(v)); }},
    {"params", Presence::Default,
     [](HarPostData& r, Value& v) { return assign(r.params, read_name_values(v)); }},
}};

Result<HarPostData> read_post_data(Value& value) {
  return read_as(value, "struct HarPostData", kPostDataFields);
}

constexpr std::array<Field<HarRequest>, 9> kRequestFields{{
    {"method", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.method, json::read_string(v)); }},
    {"url", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.url, json::read_string(v)); }},
    {"httpVersion", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.http_version, json::read_string(v)); }},
    {"cookies", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.cookies, read_name_values(v)); }},
    {"headers", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.headers, read_name_values(v)); }},
    {"queryString", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.query_string, read_name_values(v)); }},
    {"postData", Presence::Default,
     [](HarRequest& r, Value& v) {
       return assign(r.post_data, read_optional<HarPostData>(v, read_post_data));
     }},
    {"headersSize", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.headers_size, json::read_i64(v)); }},
    {"bodySize", Presence::Default,
     [](HarRequest& r, Value& v) { return assign(r.body_size, json::read_i64(v)); }},
}};

Result<HarRequest> read_request(Value& value) {
  return read_as(value, "struct HarRequest", kRequestFields);
}

// ---- HarResponse, HarContent ----

constexpr std::array<Field<HarContent>, 5> kContentFields{{
    {"size", Presence::Default,
     [](HarContent& r, Value& v) { return assign(r.size, json::read_i64(v)); }},
    {"mimeType", Presence::Default,
     [](HarContent& r, Value& v) { return assign(r.mime_type, json::read_string(v)); }},
    {"text", Presence::Default,
     [](HarContent& r, Value& v) { return assign(r.text, json::read_optional_string(v)); }},
    {"encoding", Presence::Default,
     [](HarContent& r, Value& v) { return assign(r.encoding, json::read_optional_string(v)); }},
    {"comment", Presence::Default,
     [](HarContent& r, Value& v) { return assign(r.comment, json::read_optional_string(v)); }},
}};

Result<HarContent> read_content(Value& value) {
  return read_as(value, "struct HarContent", kContentFields);
}

constexpr std::array<Field<HarResponse>, 10> kResponseFields{{
    {"status", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.status, json::read_i64(v)); }},
    {"statusText", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.status_text, json::read_string(v)); }},
    {"httpVersion", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.http_version, json::read_string(v)); }},
    {"cookies", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.cookies, read_name_values(v)); }},
    {"headers", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.headers, read_name_values(v)); }},
    {"content", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.content, read_content(v)); }},
    {"redirectURL", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.redirect_url, json::read_string(v)); }},
    {"headersSize", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.headers_size, json::read_i64(v)); }},
    {"bodySize", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.body_size, json::read_i64(v)); }},
    {"comment", Presence::Default,
     [](HarResponse& r, Value& v) { return assign(r.comment, json::read_optional_string(v)); }},
}};

Result<HarResponse> read_response(Value& value) {
  return read_as(value, "struct HarResponse", kResponseFields);
}

// ---- HarTimings, BrelvoMeta ----

constexpr std::array<Field<HarTimings>, 7> kTimingsFields{{
    {"blocked", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.blocked, json::read_f64(v)); }},
    {"dns", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.dns, json::read_f64(v)); }},
    {"connect", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.connect, json::read_f64(v)); }},
    {"send", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.send, json::read_f64(v)); }},
    {"wait", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.wait, json::read_f64(v)); }},
    {"receive", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.receive, json::read_f64(v)); }},
    {"ssl", Presence::Default,
     [](HarTimings& r, Value& v) { return assign(r.ssl, read_optional_f64(v)); }},
}};

Result<HarTimings> read_timings(Value& value) {
  return read_as(value, "struct HarTimings", kTimingsFields);
}

constexpr std::array<Field<BrelvoMeta>, 7> kMetaFields{{
    {"startedAt", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.started_at, read_optional_i64(v)); }},
    {"durationMs", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.duration_ms, read_optional_i64(v)); }},
    {"requestSize", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.request_size, read_optional_i64(v)); }},
    {"responseSize", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.response_size, read_optional_i64(v)); }},
    {"origin", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.origin, json::read_optional_string(v)); }},
    {"error", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.error, json::read_optional_string(v)); }},
    {"websocket", Presence::Default,
     [](BrelvoMeta& r, Value& v) { return assign(r.websocket, read_optional_bool(v)); }},
}};

Result<BrelvoMeta> read_meta(Value& value) {
  return read_as(value, "struct BrelvoMeta", kMetaFields);
}

// ---- HarEntry, HarLog, Har ----

constexpr std::array<Field<HarEntry>, 10> kEntryFields{{
    {"startedDateTime", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.started_date_time, json::read_string(v)); }},
    {"time", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.time, read_optional_f64(v)); }},
    {"request", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.request, read_request(v)); }},
    {"response", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.response, read_response(v)); }},
    {"cache", Presence::Default,
     [](HarEntry& r, Value& v) -> Result<> {
       r.cache = std::move(v);
       return {};
     }},
    {"timings", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.timings, read_timings(v)); }},
    {"serverIPAddress", Presence::Default,
     [](HarEntry& r, Value& v) {
       return assign(r.server_ip_address, json::read_optional_string(v));
     }},
    {"connection", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.connection, json::read_optional_string(v)); }},
    {"comment", Presence::Default,
     [](HarEntry& r, Value& v) { return assign(r.comment, json::read_optional_string(v)); }},
    {"_brelvo", Presence::Default,
     [](HarEntry& r, Value& v) {
       return assign(r.brelvo, read_optional<BrelvoMeta>(v, read_meta));
     }},
}};

constexpr std::array<Field<HarLog>, 4> kLogFields{{
    {"version", Presence::Default,
     [](HarLog& r, Value& v) { return assign(r.version, json::read_string(v)); }},
    {"creator", Presence::Default,
     [](HarLog& r, Value& v) {
       return assign(r.creator, read_optional<HarCreator>(v, read_creator));
     }},
    {"entries", Presence::Default,
     [](HarLog& r, Value& v) { return assign(r.entries, read_list<HarEntry>(v, read_entry)); }},
    {"comment", Presence::Default,
     [](HarLog& r, Value& v) { return assign(r.comment, json::read_optional_string(v)); }},
}};

Result<HarLog> read_log(Value& value) { return read_as(value, "struct HarLog", kLogFields); }

constexpr std::array<Field<Har>, 1> kHarFields{{
    {"log", Presence::Required, [](Har& r, Value& v) { return assign(r.log, read_log(v)); }},
}};

}  // namespace

Result<HarEntry> read_entry(Value& value) {
  return read_as(value, "struct HarEntry", kEntryFields);
}

Result<Har> read_har(Value& value) { return read_as(value, "struct Har", kHarFields); }

}  // namespace brelvo::har
