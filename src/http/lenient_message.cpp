#include "http/lenient_message.h"

#include <optional>
#include <utility>

#include "base/number_text.h"
#include "base/utf8.h"
#include "http/flow_fields.h"
#include "platform/unicode.h"

namespace brelvo::http {
namespace {

// The four bytes that end a message head.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

}  // namespace

std::string_view head_section(std::string_view raw) {
  auto end = raw.find(kHeadEnd);
  return end == std::string_view::npos ? raw : raw.substr(0, end + kHeadEnd.size());
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::size_t end = lf;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = lf + 1;
  }
  return lines;
}

model::HeaderList parse_header_lines(std::span<const std::string_view> lines) {
  model::HeaderList headers;
  for (std::string_view line : lines) {
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(platform::trim_unicode_whitespace(line.substr(0, colon))),
                         std::string(platform::trim_unicode_whitespace(line.substr(colon + 1))));
  }
  return headers;
}

model::HeaderList parse_headers(std::string_view raw) {
  std::string text = base::to_utf8_lossy(head_section(raw));
  auto lines = split_lines(text);
  if (lines.empty()) return {};
  return parse_header_lines(std::span<const std::string_view>(lines).subspan(1));
}

namespace {

// Reads chunks into `out` until the size-0 chunk (true) or until the bytes
// run out or break the framing (false).
bool read_chunks(std::string_view chunked, std::string& out) {
  std::size_t pos = 0;
  while (chunked.size() - pos >= 2) {
    auto crlf = chunked.find("\r\n", pos);
    if (crlf == std::string_view::npos) return false;
    std::string_view line = chunked.substr(pos, crlf - pos);
    // Extensions are skipped unread: a quoted one may hold any byte.
    line = line.substr(0, line.find(';'));
    if (!base::is_valid_utf8(line)) return false;
    line = platform::trim_unicode_whitespace(line);
    auto size = base::parse_hex_u64(line);
    if (!size) return false;
    if (*size == 0) return true;
    std::size_t data = crlf + 2;
    std::size_t available = chunked.size() - data;
    if (available < 2 || *size > available - 2) return false;
    out.append(chunked.substr(data, static_cast<std::size_t>(*size)));
    pos = data + static_cast<std::size_t>(*size) + 2;
  }
  return false;
}

}  // namespace

std::optional<std::string> dechunk(std::string_view chunked) {
  std::string out;
  if (!read_chunks(chunked, out)) return std::nullopt;
  return out;
}

namespace {

// True when some "transfer-encoding" header's value, lower-cased, contains
// "chunked".
bool says_chunked(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (platform::ascii_iequals(name, "transfer-encoding") &&
        platform::unicode_lower(value).find("chunked") != std::string::npos)
      return true;
  }
  return false;
}

// Where the body of a raw message starts and whether its head says chunked.
struct BodyStart {
  std::size_t offset = 0;
  bool chunked = false;
};

// None when the message has no CR LF CR LF.
std::optional<BodyStart> body_start(std::string_view raw) {
  const auto end = raw.find(kHeadEnd);
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t offset = end + kHeadEnd.size();
  return BodyStart{offset, says_chunked(parse_headers(raw.substr(0, offset)))};
}

std::string body_from(std::string_view raw, const BodyStart& start) {
  const std::string_view rest = raw.substr(start.offset);
  if (start.chunked) {
    if (auto data = dechunk(rest)) return std::move(*data);
  }
  return std::string(rest);
}

}  // namespace

std::string body_bytes(std::string_view raw) {
  const auto start = body_start(raw);
  return start ? body_from(raw, *start) : std::string();
}

void set_body(model::Flow& flow, bool request, std::string_view raw) {
  set_body_data_moved(flow, request, body_bytes(raw));
}

}  // namespace brelvo::http
