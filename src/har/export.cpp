// HAR export: entries from flows, the streamed export by query and the
// export of chosen flows.
#include "har/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/version.h"
#include "filter/filter.h"
#include "har/file_util.h"
#include "har/iso_time.h"
#include "model/json_writer.h"
#include "platform/base64.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "platform/url/url.h"
#include "store/store.h"

namespace brelvo::har {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHttpVersion = "HTTP/1.1";
constexpr std::string_view kLabel = "Export";

// Bytes are gathered up to this size before they go to the file (an entry
// larger than that goes out whole).
constexpr std::size_t kWriteBuffer = 256 * 1024;

constexpr std::string_view kStreamHeader =
    "{\n"
    "  \"log\": {\n"
    "    \"version\": \"1.2\",\n"
    "    \"creator\": {\n"
    "      \"name\": \"Brelvo\",\n"
    "      \"version\": \"0.1.48\"\n"
    "    },\n"
    "    \"entries\": [";

constexpr std::string_view kStreamFooter =
    "\n"
    "    ],\n"
    "    \"comment\": \"Exported by Brelvo. WebSocket entries contain the handshake only; message "
    "frames are not represented in HAR.\"\n"
    "  }\n"
    "}";

static_assert(base::kAppVersion == "0.1.48", "the stream header names the application's version");

// The value of the first header named `name` (ASCII case-insensitive).
std::optional<std::string_view> first_header(const model::HeaderList& headers,
                                             std::string_view name) {
  for (const auto& [key, value] : headers)
    if (platform::ascii_iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

// The byte length of a stored body: the decoded base64 field when it is not
// empty (a text that does not decode has none), else the text.
std::uint64_t body_length(const std::string& text, const std::string& base64_text) {
  if (base64_text.empty()) return text.size();
  auto bytes = platform::base64::decode(base64_text);
  return bytes ? bytes->size() : 0;
}

struct BodyForm {
  std::optional<std::string> text;
  std::optional<std::string> encoding;
};

BodyForm body_form(std::uint64_t length, const std::string& text, const std::string& base64_text) {
  if (!base64_text.empty())
    return {length > 0 ? std::optional<std::string>(base64_text) : std::nullopt, "base64"};
  if (length > 0) return {text, std::nullopt};
  return {};
}

std::int64_t clamp_i64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

double ms_or_unmeasured(const std::optional<std::uint64_t>& ms) {
  return ms ? static_cast<double>(*ms) : -1.0;
}

std::string request_url(const model::Flow& flow) {
  const bool default_port = ((flow.scheme == "http" || flow.scheme == "ws") && flow.port == 80) ||
                            ((flow.scheme == "https" || flow.scheme == "wss") && flow.port == 443);
  std::string url = flow.scheme + "://" + flow.host;
  if (!default_port) url += ":" + std::to_string(flow.port);
  url += flow.path;
  return url;
}

// Exports hold cookies and Authorization values: their owner's alone.
constexpr mode_t kExportMode = 0600;

// The target's sibling for the streamed export: the extension replaced by
// "har.tmp", or added when there is none.
fs::path temporary_path(const fs::path& target) {
  if (!target.has_filename()) return target;  // refused by create_exclusive
  fs::path temp = target;
  temp.replace_extension(".har.tmp");
  return temp;
}

// A write buffer over a file descriptor. Errors are the system's text
// ("No space left on device (os error 28)").
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kWriteBuffer) {
      buffer_ += bytes;
      return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kWriteBuffer) return write_all(bytes);
    buffer_ += bytes;
    return {};
  }

  // The pending bytes, for writers that append in place; call
  // flush_if_full() after appending.
  std::string& buffer() { return buffer_; }
  Result<> flush_if_full() { return buffer_.size() >= kWriteBuffer ? flush() : Result<>(); }

  Result<> flush() {
    auto written = write_all(buffer_);
    buffer_.clear();
    return written;
  }

  // Closes the file; a failure reported by close (a delayed write error) is
  // returned.
  Result<> close() {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Error{platform::os_error_text(errno)};
    return {};
  }

 private:
  Result<> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error{platform::os_error_text(errno)};
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_;
  std::string buffer_;
};

// Writes `bytes` over the regular file at `path`, or a new one, and leaves
// it readable by its owner alone. Never opens a link, FIFO or device: a FIFO
// would hold the export for ever, a device would take the bytes.
Result<> write_whole_file(const fs::path& path, std::string_view bytes) {
  if (auto replaceable = platform::check_replaceable(path); !replaceable)
    return Error{os_reason(replaceable.error(), path)};
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kExportMode);
  if (fd < 0) return Error{platform::os_error_text(errno)};
  FileSink sink(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error{platform::os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Error{"it is not a regular file"};
  if (::fchmod(fd, kExportMode) != 0 || ::ftruncate(fd, 0) != 0)
    return Error{platform::os_error_text(errno)};
  if (auto written = sink.write(bytes); !written) return written;
  if (auto flushed = sink.flush(); !flushed) return flushed;
  return sink.close();
}

}  // namespace

std::string HarExport::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  w.uint("exported", exported);
  w.uint("websocket", websocket);
  w.string("path", path);
  w.close();
  return out;
}

std::string_view stream_header() { return kStreamHeader; }
std::string_view stream_footer() { return kStreamFooter; }

HarEntry entry_from_flow(const model::Flow& flow) {
  HarEntry entry;
  entry.started_date_time = iso_from_ms(flow.started_at);
  entry.time = ms_or_unmeasured(flow.duration_ms);

  const std::uint64_t request_length = body_length(flow.request_body, flow.request_body_base64);
  const std::uint64_t response_length = body_length(flow.response_body, flow.response_body_base64);

  HarRequest& request = entry.request;
  request.method = flow.method;
  request.url = request_url(flow);
  request.http_version = kHttpVersion;
  request.headers = named(flow.request_headers);
  if (auto parsed = platform::url::parse(request.url); parsed && parsed->query)
    request.query_string = query_string(*parsed->query);
  const auto request_type = first_header(flow.request_headers, "content-type");
  if (request_type || request_length > 0) {
    HarPostData post;
    post.mime_type = request_type ? std::string(*request_type) : std::string();
    BodyForm form = body_form(request_length, flow.request_body, flow.request_body_base64);
    post.text = std::move(form.text);
    post.encoding = std::move(form.encoding);
    request.post_data = std::move(post);
  }
  request.headers_size = -1;
  request.body_size = clamp_i64(request_length);

  HarResponse& response = entry.response;
  response.status = flow.status.value_or(0);
  response.http_version = kHttpVersion;
  response.headers = named(flow.response_headers);
  response.content.size = clamp_i64(response_length);
  if (auto type = first_header(flow.response_headers, "content-type"))
    response.content.mime_type = *type;
  BodyForm form = body_form(response_length, flow.response_body, flow.response_body_base64);
  response.content.text = std::move(form.text);
  response.content.encoding = std::move(form.encoding);
  if (auto location = first_header(flow.response_headers, "location"))
    response.redirect_url = *location;
  response.headers_size = -1;
  response.body_size = clamp_i64(response_length);

  entry.cache.type = model::json::Type::Object;

  if (flow.timing) {
    const model::Timing& t = *flow.timing;
    entry.timings.dns = ms_or_unmeasured(t.dns_ms);
    entry.timings.connect = ms_or_unmeasured(t.connect_ms);
    entry.timings.wait = ms_or_unmeasured(t.ttfb_ms);
    entry.timings.receive = ms_or_unmeasured(t.download_ms);
    if (t.tls_ms) entry.timings.ssl = static_cast<double>(*t.tls_ms);
  }

  if (flow.websocket) {
    entry.comment = std::string(kWebSocketComment);
    if (flow.error) *entry.comment += " Error: " + *flow.error;
  } else if (flow.error) {
    entry.comment = "Error: " + *flow.error;
  }

  BrelvoMeta& meta = entry.brelvo.emplace();
  meta.started_at = flow.started_at;
  if (flow.duration_ms) meta.duration_ms = clamp_i64(*flow.duration_ms);
  meta.request_size = clamp_i64(flow.request_size);
  meta.response_size = clamp_i64(flow.response_size);
  meta.origin = flow.origin;
  meta.error = flow.error;
  if (flow.websocket) meta.websocket = true;
  return entry;
}

Result<HarExport> export_file(std::string_view path, std::string_view query, store::Store& store) {
  auto target = checked_path(path, kLabel);
  if (!target) return std::move(target).take_error();
  if (auto checked = store::Store::check_export_query(query); !checked)
    return std::move(checked).take_error();
  return stream_incremental(*target, query, store);
}

Result<HarExport> stream_incremental(const fs::path& target, std::string_view query,
                                     store::Store& store) {
  const fs::path temp = temporary_path(target);
  const std::string temp_text = temp.string();
  auto created = platform::create_exclusive(temp, kExportMode);
  if (!created)
    return Error{"Cannot create " + temp_text + ": " + os_reason(created.error(), temp)};

  FileSink sink(*created);
  auto fail = [&](Error error) -> Result<HarExport> {
    (void)sink.close();
    ::unlink(temp.c_str());
    return error;
  };
  auto cannot_write = [&](const Result<>& written) {
    return Error{"Cannot write " + temp_text + ": " + written.error()};
  };

  if (auto written = sink.write(kStreamHeader); !written) return fail(cannot_write(written));

  auto parsed = filter::parse_export_query(query);
  if (!parsed) return fail(std::move(parsed).take_error());

  HarExport result;
  auto scanned = store.export_foreach(*parsed, [&](const model::Flow& flow) -> Result<> {
    if (result.exported > 0)
      if (auto written = sink.write(",\n"); !written) return cannot_write(written);
    // The entry is written straight into the buffer; a large one goes out
    // at once.
    write_entry(sink.buffer(), entry_from_flow(flow));
    if (auto written = sink.flush_if_full(); !written)
      return Error{"Cannot encode HAR: " + written.error()};
    ++result.exported;
    if (flow.websocket) ++result.websocket;
    return {};
  });
  if (!scanned) return fail(std::move(scanned).take_error());

  if (auto written = sink.write(kStreamFooter); !written) return fail(cannot_write(written));
  if (auto flushed = sink.flush(); !flushed) return fail(cannot_write(flushed));
  if (auto closed = sink.close(); !closed) return fail(cannot_write(closed));
  // As a failed rename does, a refused target keeps the finished file.
  if (auto replaceable = platform::check_replaceable(target); !replaceable)
    return Error{"Cannot finalize " + target.string() + ": " +
                 os_reason(replaceable.error(), target)};
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return Error{"Cannot finalize " + target.string() + ": " + platform::os_error_text(errno)};
  result.path = target.string();
  return result;
}

Result<HarExport> export_ids_file(std::string_view path, const std::vector<std::string>& ids,
                                  store::Store& store) {
  auto target = checked_path(path, kLabel);
  if (!target) return std::move(target).take_error();
  if (ids.empty()) return Error{"No flows selected for export"};
  auto flows = store.flows_by_ids(ids);
  if (!flows) return std::move(flows).take_error();
  if (flows->empty()) return Error{"None of the selected flows exist"};

  Har har;
  har.log.version = kHarVersion;
  har.log.creator = HarCreator{std::string(kCreatorName), std::string(base::kAppVersion)};
  har.log.comment = std::string(kLogComment);
  HarExport result;
  har.log.entries.reserve(flows->size());
  for (const model::Flow& flow : *flows) {
    har.log.entries.push_back(entry_from_flow(flow));
    if (flow.websocket) ++result.websocket;
  }
  result.exported = flows->size();
  flows->clear();

  std::string text;
  write_har(text, har);
  har = Har{};
  if (auto written = write_whole_file(*target, text); !written)
    return Error{"Cannot write " + target->string() + ": " + written.error()};
  result.path = target->string();
  return result;
}

}  // namespace brelvo::har
