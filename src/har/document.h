#pragma once
// The HAR 1.2 document as Brelvo writes and reads it, with the extension
// record BrelvoMeta that every exported entry carries under "_brelvo".
//
// Writing is pretty JSON with two-space indentation and keys in the order of
// the record's fields; an absent optional is written as null, except
// HarPostData::encoding, which is then left out. Numbers are written in their
// shortest round-trip form, an integral one with ".0" (153.0, -1.0).
//
// Reading is lenient about shape and strict about types:
//   - keys a record does not have are ignored at every depth (pages, pageref,
//     other producers' "_" keys); a key given twice counts with its last
//     value; a missing key takes its default (the field initializers below);
//     the only required key of a document is Har::log;
//   - a present value must have the key's JSON type: strings need strings,
//     integers need integers in the signed 64-bit range (200.0 is refused),
//     numbers take any JSON number; null reads as absent for optional keys
//     (and as null for `cache`) and fails everywhere else;
//   - a record may also be an array of its values in field order; a shorter
//     one leaves the rest at their defaults, a longer one fails.
// Error texts are those of model/json_codec.h; records are named "struct
// HarEntry" and so on. A failed read returns no record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/flow.h"
#include "model/json_reader.h"

namespace brelvo::har {

// A header, cookie, query pair or form parameter.
struct HarNameValue {
  std::string name;
  std::string value;
  bool operator==(const HarNameValue&) const = default;
};

struct HarCreator {
  std::string name;
  std::string version;
  bool operator==(const HarCreator&) const = default;
};

struct HarPostData {
  std::string mime_type;
  std::optional<std::string> text;
  std::optional<std::string> encoding;  // left out of the output when absent
  std::vector<HarNameValue> params;
  bool operator==(const HarPostData&) const = default;
};

struct HarRequest {
  std::string method;
  std::string url;
  std::string http_version;
  std::vector<HarNameValue> cookies;
  std::vector<HarNameValue> headers;
  std::vector<HarNameValue> query_string;
  std::optional<HarPostData> post_data;
  std::int64_t headers_size = 0;
  std::int64_t body_size = 0;
  bool operator==(const HarRequest&) const = default;
};

struct HarContent {
  std::int64_t size = 0;
  std::string mime_type;
  std::optional<std::string> text;
  std::optional<std::string> encoding;
  std::optional<std::string> comment;
  bool operator==(const HarContent&) const = default;
};

struct HarResponse {
  std::int64_t status = 0;
  std::string status_text;
  std::string http_version;
  std::vector<HarNameValue> cookies;
  std::vector<HarNameValue> headers;
  HarContent content;
  std::string redirect_url;
  std::int64_t headers_size = 0;
  std::int64_t body_size = 0;
  std::optional<std::string> comment;
  bool operator==(const HarResponse&) const = default;
};

// Milliseconds; -1 marks a phase that was not measured.
struct HarTimings {
  double blocked = -1.0;
  double dns = -1.0;
  double connect = -1.0;
  double send = -1.0;
  double wait = -1.0;
  double receive = -1.0;
  std::optional<double> ssl;
  bool operator==(const HarTimings&) const = default;
};

// The flow fields HAR has no exact place for.
struct BrelvoMeta {
  std::optional<std::int64_t> started_at;  // ms since the Unix epoch
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> request_size;  // bytes, as the flow records them
  std::optional<std::int64_t> response_size;
  std::optional<std::string> origin;
  std::optional<std::string> error;
  std::optional<bool> websocket;
  bool operator==(const BrelvoMeta&) const = default;
};

struct HarEntry {
  std::string started_date_time;
  std::optional<double> time;
  HarRequest request;
  HarResponse response;
  model::json::Value cache;  // any JSON; null by default
  HarTimings timings;
  std::optional<std::string> server_ip_address;
  std::optional<std::string> connection;
  std::optional<std::string> comment;
  std::optional<BrelvoMeta> brelvo;  // "_brelvo"
};

struct HarLog {
  std::string version = "1.2";
  std::optional<HarCreator> creator;
  std::vector<HarEntry> entries;
  std::optional<std::string> comment;
};

struct Har {
  HarLog log;
};

// ---- Reading (moves the texts out of `value`) ----

Result<Har> read_har(model::json::Value& value);
Result<HarEntry> read_entry(model::json::Value& value);

// ---- Writing (pretty; never fails on the data) ----

// Appends the whole document, starting at indentation level zero. No newline
// follows the closing brace.
void write_har(std::string& out, const Har& har);
// Appends one entry as a value at indentation level zero: its keys indented
// by two spaces, its closing brace at the start of a line.
void write_entry(std::string& out, const HarEntry& entry);

// ---- Name/value lists ----

// The header pairs as HarNameValue, same order, nothing dropped or changed.
std::vector<HarNameValue> named(const model::HeaderList& headers);

// One pair per piece of the query (application/x-www-form-urlencoded: split
// at "&", empty pieces dropped, "+" as space, percent escapes decoded, bytes
// that are not UTF-8 as U+FFFD). No query gives an empty list.
std::vector<HarNameValue> query_string(std::optional<std::string_view> query);

// The pairs of a HarNameValue list, same order, texts unchanged.
model::HeaderList pairs(const std::vector<HarNameValue>& list);
// The same, moving the texts out of `list`.
model::HeaderList pairs(std::vector<HarNameValue>&& list);

}  // namespace brelvo::har
