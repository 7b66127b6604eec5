// Evaluation of filter terms against flows. This runs for every listed flow
// on every poll, so the common case (ASCII text) compares in place without
// copying; only text with non-ASCII bytes is lower-cased, into a per-thread
// buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "filter/filter.h"
#include "platform/unicode.h"

namespace brelvo::filter {
namespace {

using model::Flow;
using model::HeaderList;

// The per-thread buffer for lower-cased non-ASCII text. A buffer grown past
// this size by a large body is given back after use.
constexpr std::size_t kKeptScratchBytes = 1 << 20;

std::string& scratch() {
  thread_local std::string buffer;
  return buffer;
}

void release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptScratchBytes) std::string().swap(buffer);
}

// Whether the Unicode lower-case form of `text` contains `needle`, which was
// lower-cased by ASCII letters (so holds no A-Z).
bool lower_contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (platform::is_ascii(text)) return platform::ascii_icontains(text, needle);
  std::string& lower = scratch();
  platform::unicode_lower_into(text, lower);
  bool found = std::string_view(lower).find(needle) != std::string_view::npos;
  release_if_large(lower);
  return found;
}

// Whether the Unicode lower-case form of `text` equals `needle`.
bool lower_equals(std::string_view text, std::string_view needle) {
  if (platform::is_ascii(text)) return platform::ascii_iequals(text, needle);
  std::string& lower = scratch();
  platform::unicode_lower_into(text, lower);
  bool equal = lower == needle;
  release_if_large(lower);
  return equal;
}

std::optional<std::string_view> first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [header_name, value] : headers) {
    if (platform::ascii_iequals(header_name, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool path_names_json(std::string_view path) {
  std::size_t at = path.rfind(".json");
  if (at == std::string_view::npos) return false;
  std::size_t after = at + 5;
  return after == path.size() || path[after] == '?';
}

// The flow's type word: json, images, scripts, stylesheets, documents or other.
// The content type is the request's when it has one, else the response's.
std::string_view type_word(const Flow& flow) {
  std::optional<std::string_view> found = first_header(flow.request_headers, "content-type");
  if (!found) found = first_header(flow.response_headers, "content-type");
  std::string_view content_type = found.value_or(std::string_view());
  if (path_names_json(flow.path) || platform::ascii_icontains(content_type, "json")) return "json";
  if (platform::ascii_istarts_with(content_type, "image/")) return "images";
  if (platform::ascii_icontains(content_type, "javascript")) return "scripts";
  if (platform::ascii_icontains(content_type, "css")) return "stylesheets";
  if (platform::ascii_icontains(content_type, "html")) return "documents";
  return "other";
}

bool compare(std::uint64_t flow_value, Comparison comparison, std::uint64_t bound) {
  switch (comparison) {
    case Comparison::Greater:
      return flow_value > bound;
    case Comparison::GreaterOrEqual:
      return flow_value >= bound;
    case Comparison::Less:
      return flow_value < bound;
    case Comparison::LessOrEqual:
      return flow_value <= bound;
  }
  return false;
}

bool is_websocket_word(std::string_view text) {
  return text == "ws" || text == "wss" || text == "socket" || text == "websocket";
}

struct Matcher {
  const Flow& flow;

  bool operator()(const Term::Text& t) const {
    return lower_contains(flow.method, t.text) || lower_contains(flow.host, t.text) ||
           lower_contains(flow.path, t.text);
  }
  bool operator()(const Term::Method& t) const { return lower_equals(flow.method, t.text); }
  bool operator()(const Term::Host& t) const { return lower_contains(flow.host, t.text); }
  bool operator()(const Term::Status& t) const {
    if (!flow.status) return false;
    return t.is_class ? *flow.status / 100 == t.value : *flow.status == t.value;
  }
  bool operator()(const Term::Type& t) const { return type_word(flow) == t.text; }
  bool operator()(const Term::Protocol& t) const {
    if (is_websocket_word(t.text)) return flow.websocket;
    return lower_equals(flow.scheme, t.text);
  }
  bool operator()(const Term::Header& t) const {
    std::optional<std::string_view> value = header_value(flow, t.name);
    if (!value) return false;
    return !t.value || lower_contains(*value, *t.value);
  }
  bool operator()(const Term::Body& t) const {
    return lower_contains(flow.request_body, t.text) || lower_contains(flow.response_body, t.text);
  }
  bool operator()(const Term::Size& t) const {
    return compare(flow.response_size, t.comparison, t.bytes);
  }
  bool operator()(const Term::Time& t) const {
    return flow.duration_ms && compare(*flow.duration_ms, t.comparison, t.ms);
  }
  bool operator()(const Term::IsFlagged&) const { return flow.flag.has_value(); }
  bool operator()(const Term::IsNoted&) const {
    return !platform::trim_unicode_whitespace(flow.comment).empty();
  }
  bool operator()(const Term::IsError&) const { return flow.error.has_value(); }
  bool operator()(const Term::IsWs&) const { return flow.websocket; }
  bool operator()(const Term::IsReplay&) const { return flow.origin == "replay"; }
  bool operator()(const Term::IsPassthrough&) const { return flow.origin == "passthrough"; }
  bool operator()(const Term::Not& t) const { return !matches_inner(t.inner(), flow); }
};

}  // namespace

bool matches_inner(const Term& term, const Flow& flow) {
  return std::visit(Matcher{flow}, term.kind);
}

bool matches_all(const std::vector<Term>& terms, const Flow& flow) {
  for (const Term& term : terms) {
    if (!matches_inner(term, flow)) return false;
  }
  return true;
}

bool matches_all(const ParsedQuery& query, const Flow& flow) {
  return matches_all(query.terms, flow);
}

std::optional<std::string_view> header_value(const Flow& flow, std::string_view name) {
  if (auto value = first_header(flow.request_headers, name)) return value;
  return first_header(flow.response_headers, name);
}

}  // namespace brelvo::filter
