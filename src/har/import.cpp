// HAR import: reading the file, converting entries into flows, storing them.
#include "har/import.h"

#include <sys/stat.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "har/file_util.h"
#include "har/iso_time.h"
#include "http/field_text.h"
#include "model/json_writer.h"
#include "platform/base64.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "platform/url/url.h"
#include "platform/uuid.h"
#include "store/store.h"

namespace brelvo::har {
namespace {

namespace json = model::json;

constexpr std::string_view kLabel = "Import";
constexpr std::string_view kShapeError = "Not a HAR file: expected a log.entries[] array";

// Flows go to the store in batches of at most this many flows and about this
// many bytes of bodies. Each batch is one transaction: its commit (the disk
// syncs and the rewriting of the id index's pages that an insert on its own
// pays as well) is shared by the batch. A live flow of the proxy waits at most
// for one batch, a fraction of a second; smaller batches make the import
// several times slower, as most of its time goes into the commits.
constexpr std::size_t kBatchFlows = 4000;
constexpr std::size_t kBatchBytes = 16 * 1024 * 1024;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// Rounds half away from zero to an unsigned count, saturating at the top;
// `value` is 0 or more.
std::uint64_t round_to_u64(double value) {
  const double rounded = std::round(value);
  if (rounded >= 18446744073709551616.0) return kMaxU64;  // 2^64
  return static_cast<std::uint64_t>(rounded);
}

std::optional<std::uint64_t> measured(double value) {
  if (!(value >= 0)) return std::nullopt;  // -1 for "not measured", NaN
  return round_to_u64(value);
}

// Full Unicode upper-case mapping (root locale).
std::string unicode_upper(std::string_view text) {
  std::string out;
  if (platform::is_ascii(text) || text.size() > INT32_MAX) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0,
                            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) out.assign(text);
  return out;
}

std::string method_of(std::string_view raw) {
  const std::string_view trimmed = platform::trim_unicode_whitespace(raw);
  if (trimmed.empty()) return "GET";
  return unicode_upper(trimmed);
}

// The number of bytes behind a body as the flow keeps it: canonical base64
// (padded, no white space) or text.
std::uint64_t decoded_length(const DecodedBody& body) {
  if (body.base64.empty()) return body.text.size();
  const std::size_t n = body.base64.size();
  std::size_t padding = 0;
  if (body.base64[n - 1] == '=') ++padding;
  if (n >= 2 && body.base64[n - 2] == '=') ++padding;
  return n / 4 * 3 - padding;
}

std::uint64_t size_of(const std::optional<std::int64_t>& meta, std::int64_t body_size,
                      const DecodedBody& body, std::int64_t headers_size) {
  if (meta) return *meta < 0 ? 0 : static_cast<std::uint64_t>(*meta);
  const std::uint64_t bytes =
      body_size > 0 ? static_cast<std::uint64_t>(body_size) : decoded_length(body);
  return saturating_add(bytes, headers_size > 0 ? static_cast<std::uint64_t>(headers_size) : 0);
}

std::optional<model::Timing> timing_of(const HarTimings& t) {
  model::Timing timing;
  timing.dns_ms = measured(t.dns);
  timing.connect_ms = measured(t.connect);
  if (t.ssl) timing.tls_ms = measured(*t.ssl);
  timing.ttfb_ms = measured(t.wait);
  timing.download_ms = measured(t.receive);
  if (!timing.dns_ms && !timing.connect_ms && !timing.tls_ms && !timing.ttfb_ms &&
      !timing.download_ms)
    return std::nullopt;
  return timing;
}

// The last member named `key` of an object (a repeated key counts with its
// last value), or null.
json::Value* member(json::Value& object, std::string_view key) {
  json::Value* found = nullptr;
  for (json::Member& m : object.members)
    if (m.key == key) found = &m.value;
  return found;
}

bool has_entries_array(json::Value& root) {
  if (root.type != json::Type::Object) return false;
  json::Value* log = member(root, "log");
  if (!log || log->type != json::Type::Object) return false;
  json::Value* entries = member(*log, "entries");
  return entries && entries->type == json::Type::Array;
}

// True when no name or value of the list holds CR, LF or NUL.
bool writable_pairs(const std::vector<HarNameValue>& list) {
  return std::none_of(list.begin(), list.end(), [](const HarNameValue& pair) {
    return http::has_line_break_or_nul(pair.name) || http::has_line_break_or_nul(pair.value);
  });
}

bool is_base64_encoding(const std::optional<std::string>& encoding) {
  return encoding && platform::ascii_iequals(*encoding, "base64");
}

DecodedBody decode_bytes(std::string_view text, std::uint64_t& failures) {
  auto bytes = platform::base64::decode(text);
  if (!bytes) {
    ++failures;
    return {};
  }
  if (base::is_valid_utf8(*bytes)) return {std::move(*bytes), {}};
  return {{}, platform::base64::encode(*bytes)};
}

}  // namespace

std::string HarImport::body() const {
  std::string out;
  json::ObjectWriter w(out);
  w.uint("imported", imported);
  w.uint("skipped", skipped);
  json::append_string_list(w.key("notes"), notes);
  w.close();
  return out;
}

DecodedBody decode_har_body(const std::optional<std::string>& text,
                            const std::optional<std::string>& encoding, std::uint64_t& failures) {
  if (is_base64_encoding(encoding)) return decode_bytes(text ? *text : std::string(), failures);
  return {text.value_or(std::string()), {}};
}

DecodedBody decode_har_body(std::optional<std::string>&& text,
                            const std::optional<std::string>& encoding, std::uint64_t& failures) {
  if (is_base64_encoding(encoding)) return decode_bytes(text ? *text : std::string(), failures);
  return {text ? std::move(*text) : std::string(), {}};
}

Result<model::Flow, Skip> flow_from_entry(HarEntry&& entry, std::uint64_t& base64_failures) {
  HarRequest& request = entry.request;
  HarResponse& response = entry.response;

  auto url = platform::url::parse(platform::trim_unicode_whitespace(request.url));
  if (!url) return Skip::Url;
  const std::string& scheme = url->scheme;
  const bool plain = scheme == "http" || scheme == "ws";
  if (!plain && scheme != "https" && scheme != "wss") return Skip::Url;
  if (!url->host || url->host->empty()) return Skip::Url;
  // Texts that would end a head line early: a replay of the flow, or an
  // answer made from it, would carry them into a message.
  std::string method = method_of(request.method);
  if (http::has_line_break_or_nul(method) || !writable_pairs(request.headers) ||
      !writable_pairs(response.headers))
    return Skip::Texts;

  DecodedBody request_body;
  if (request.post_data)
    request_body = decode_har_body(std::move(request.post_data->text), request.post_data->encoding,
                                   base64_failures);
  DecodedBody response_body =
      decode_har_body(std::move(response.content.text), response.content.encoding, base64_failures);

  const std::optional<BrelvoMeta> meta = std::move(entry.brelvo);
  model::Flow flow;
  flow.id = platform::uuid_v4();
  flow.method = std::move(method);
  flow.scheme = scheme;
  flow.host = std::move(*url->host);
  flow.port = url->port.value_or(plain ? 80 : 443);
  flow.path = url->path.empty() ? "/" : std::move(url->path);
  if (url->query) {
    flow.path += '?';
    flow.path += *url->query;
  }
  if (response.status >= 1)
    flow.status = static_cast<std::uint16_t>(std::min<std::int64_t>(response.status, 65535));

  if (meta && meta->started_at) {
    flow.started_at = *meta->started_at;
  } else {
    flow.started_at = ms_from_iso(entry.started_date_time).value_or(0);
  }
  if (meta && meta->duration_ms && *meta->duration_ms >= 0) {
    flow.duration_ms = static_cast<std::uint64_t>(*meta->duration_ms);
  } else if (entry.time && *entry.time >= 0) {
    flow.duration_ms = round_to_u64(*entry.time);
  }

  flow.request_size = size_of(meta ? meta->request_size : std::nullopt, request.body_size,
                              request_body, request.headers_size);
  flow.response_size = size_of(meta ? meta->response_size : std::nullopt, response.body_size,
                               response_body, response.headers_size);
  flow.request_headers = pairs(std::move(request.headers));
  flow.response_headers = pairs(std::move(response.headers));
  flow.request_body = std::move(request_body.text);
  flow.request_body_base64 = std::move(request_body.base64);
  flow.response_body = std::move(response_body.text);
  flow.response_body_base64 = std::move(response_body.base64);
  flow.error = meta ? meta->error : std::nullopt;
  flow.websocket = (meta && meta->websocket == true) || scheme == "ws" || scheme == "wss" ||
                   response.status == 101;
  flow.origin = "import";
  flow.timing = timing_of(entry.timings);
  return flow;
}

namespace {

// Converts one entry into the parsed document's flows or skipped count.
void add_entry(ParsedHar& parsed, HarEntry&& entry, std::uint64_t& failures) {
  auto flow = flow_from_entry(std::move(entry), failures);
  if (flow) {
    parsed.flows.push_back(std::move(*flow));
    return;
  }
  ++parsed.skipped;
  if (flow.error() == Skip::Texts) ++parsed.skipped_texts;
}

void add_notes(ParsedHar& parsed, std::uint64_t failures) {
  const std::uint64_t for_url = parsed.skipped - parsed.skipped_texts;
  if (for_url > 0)
    parsed.notes.push_back(std::to_string(for_url) +
                           " entries skipped (missing or unsupported URL)");
  if (parsed.skipped_texts > 0)
    parsed.notes.push_back(std::to_string(parsed.skipped_texts) +
                           " entries skipped (CR, LF or NUL in the method or a header)");
  if (failures > 0)
    parsed.notes.push_back(std::to_string(failures) +
                           " base64 bodies could not be decoded and were omitted");
}

// The common case of parse_har_text in one pass: each entry is read and
// converted as soon as the parser has it, so the document is never held
// whole. Gives up (none) on anything but a well-formed HAR document, for
// which parse_har_text then finds the exact error; for a document it
// accepts, the result is the one of the whole-document path: same entries,
// same order, same counts.
std::optional<ParsedHar> parse_streamed(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kEntriesPath{"log", "entries"};
  ParsedHar parsed;
  // Room for the flows of a file of typical entries (a few kilobytes each),
  // so that the flows are seldom moved while the list grows.
  parsed.flows.reserve(text.size() / 2048);
  std::uint64_t failures = 0;
  json::ArrayStream stream;
  stream.path = kEntriesPath;
  stream.each = [&](json::Value& value) {
    auto entry = read_entry(value);
    if (!entry) return false;
    add_entry(parsed, std::move(*entry), failures);
    return true;
  };
  auto value = json::parse(text, stream);
  // Exactly one array at log.entries, and it is the one a reader of the
  // whole document takes (a repeated key counts with its last value).
  if (!value || stream.arrays != 1 || !has_entries_array(*value)) return std::nullopt;
  if (!read_har(*value)) return std::nullopt;  // the rest of the document
  add_notes(parsed, failures);
  return parsed;
}

}  // namespace

ParsedHar convert(Har&& har) {
  ParsedHar parsed;
  std::uint64_t failures = 0;
  parsed.flows.reserve(har.log.entries.size());
  for (HarEntry& entry : har.log.entries) {
    add_entry(parsed, std::move(entry), failures);
    entry = HarEntry{};  // release its texts now
  }
  add_notes(parsed, failures);
  return parsed;
}

namespace {

// parse_har_text with the whole document read first: the exact error of any
// document, and the result of every other.
Result<ParsedHar> parse_whole(std::string_view text) {
  Har har;
  {
    auto value = json::parse(text);
    if (!value) return Error{"Not valid JSON: " + value.error()};
    if (!has_entries_array(*value)) return Error{std::string(kShapeError)};
    auto read = read_har(*value);
    if (!read) return Error{"Not a HAR file: " + read.error()};
    har = std::move(*read);
  }  // the parsed tree is released here
  return convert(std::move(har));
}

}  // namespace

Result<ParsedHar> parse_har_text(std::string_view text) {
  if (auto parsed = parse_streamed(text)) return std::move(*parsed);
  return parse_whole(text);
}

Result<HarImport> import_file(std::string_view path, store::Store& store) {
  auto checked = checked_path(path, kLabel);
  if (!checked) return std::move(checked).take_error();
  const std::filesystem::path& file = *checked;
  const std::string shown = file.string();

  struct stat st;
  if (::stat(file.c_str(), &st) != 0)
    return Error{"Cannot read " + shown + ": " + platform::os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{shown + " is not a file"};

  ParsedHar parsed;
  {
    auto text = platform::read_file(file);
    if (!text) return Error{"Cannot read " + shown + ": " + os_reason(text.error(), file)};
    // A document that the one-pass reading takes is valid UTF-8 throughout
    // (outside its strings JSON is ASCII, and the reader checks each string),
    // so the whole text is checked only when that reading gives up.
    if (auto streamed = parse_streamed(*text)) {
      parsed = std::move(*streamed);
    } else {
      if (!base::is_valid_utf8(*text))
        return Error{"Cannot read " + shown + ": the file is not valid UTF-8 text"};
      auto converted = parse_whole(*text);
      if (!converted) return std::move(converted).take_error();
      parsed = std::move(*converted);
    }
  }

  const std::span<const model::Flow> flows(parsed.flows);
  std::size_t begin = 0;
  while (begin < flows.size()) {
    std::size_t end = begin;
    std::size_t bytes = 0;
    while (end < flows.size() && end - begin < kBatchFlows && bytes < kBatchBytes) {
      const model::Flow& flow = flows[end];
      bytes += flow.request_body.size() + flow.request_body_base64.size() +
               flow.response_body.size() + flow.response_body_base64.size();
      ++end;
    }
    if (auto stored = store.add_flows(flows.subspan(begin, end - begin)); !stored)
      return std::move(stored).take_error();
    begin = end;
  }

  HarImport result;
  result.imported = parsed.flows.size();
  result.skipped = parsed.skipped;
  result.notes = std::move(parsed.notes);
  return result;
}

}  // namespace brelvo::har
