// Parsing of filter queries: tokens to terms or per-token errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/number_text.h"
#include "filter/filter.h"
#include "platform/unicode.h"

namespace brelvo::filter {
namespace {

using platform::ascii_lower;

std::optional<std::uint64_t> parse_scaled(std::string_view number, std::uint64_t unit) {
  auto value = base::parse_decimal_u64(number);
  if (!value) return std::nullopt;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(*value, unit, &product)) return std::nullopt;
  return product;
}

// The comparison that starts `value` and the rest after it.
std::optional<std::pair<Comparison, std::string_view>> split_comparison(std::string_view value) {
  if (value.size() > 1 && value.starts_with(">="))
    return std::pair{Comparison::GreaterOrEqual, value.substr(2)};
  if (value.size() > 1 && value.starts_with("<="))
    return std::pair{Comparison::LessOrEqual, value.substr(2)};
  if (value.starts_with('>')) return std::pair{Comparison::Greater, value.substr(1)};
  if (value.starts_with('<')) return std::pair{Comparison::Less, value.substr(1)};
  return std::nullopt;
}

std::optional<std::uint64_t> parse_size_bytes(std::string_view remainder) {
  std::string lower = ascii_lower(remainder);
  std::string_view number = lower;
  std::uint64_t unit = 1;
  if (number.size() >= 2 && number.ends_with("kb")) {
    number.remove_suffix(2);
    unit = 1024;
  } else if (number.size() >= 2 && number.ends_with("mb")) {
    number.remove_suffix(2);
    unit = 1048576;
  } else if (number.ends_with('b')) {
    number.remove_suffix(1);
  }
  return parse_scaled(number, unit);
}

// The status value as typed: a class "2xx".."5xx" (a lower-case x only) or
// a code of 1-3 digits.
std::optional<Term::Status> parse_status(std::string_view value) {
  if (value.size() == 3 && value[0] >= '2' && value[0] <= '5' && value[1] == 'x' && value[2] == 'x')
    return Term::Status{true, static_cast<std::uint16_t>(value[0] - '0')};
  if (value.empty() || value.size() > 3 || value.front() == '+') return std::nullopt;
  const auto code = base::parse_decimal_u16(value);
  if (!code) return std::nullopt;
  return Term::Status{false, *code};
}

std::optional<Term> parse_is(std::string_view value) {
  std::string word = ascii_lower(value);
  if (word == "flagged") return Term{Term::IsFlagged{}};
  if (word == "noted") return Term{Term::IsNoted{}};
  if (word == "error") return Term{Term::IsError{}};
  if (word == "ws") return Term{Term::IsWs{}};
  if (word == "replay") return Term{Term::IsReplay{}};
  if (word == "passthrough") return Term{Term::IsPassthrough{}};
  return std::nullopt;
}

// One key:value token (its value not empty) to a term or an error message.
std::variant<Term, std::string> parse_filter(const std::string& key, std::string_view value) {
  if (key == "method") return Term{Term::Method{ascii_lower(value)}};
  if (key == "host") return Term{Term::Host{ascii_lower(value)}};
  if (key == "type") return Term{Term::Type{ascii_lower(value)}};
  if (key == "body") return Term{Term::Body{ascii_lower(value)}};
  if (key == "protocol") return Term{Term::Protocol{ascii_lower(value)}};
  if (key == "status") {
    if (auto status = parse_status(value)) return Term{*status};
    return std::string("\"status:\" wants a code or 2xx-style class");
  }
  if (key == "header") {
    std::string lower = ascii_lower(value);
    std::size_t equals = lower.find('=');
    if (equals == std::string::npos) return Term{Term::Header{std::move(lower), std::nullopt}};
    if (equals == 0) return std::string("\"header:\" needs a name");
    return Term{Term::Header{lower.substr(0, equals), lower.substr(equals + 1)}};
  }
  if (key == "size") {
    if (auto comparison = split_comparison(value)) {
      if (auto bytes = parse_size_bytes(comparison->second))
        return Term{Term::Size{comparison->first, *bytes}};
    }
    return std::string("\"size:\" wants a comparison like >100kb");
  }
  if (key == "time") {
    if (auto comparison = split_comparison(value)) {
      if (auto ms = parse_duration_ms(comparison->second))
        return Term{Term::Time{comparison->first, *ms}};
    }
    return std::string("\"time:\" wants a comparison like >500ms");
  }
  if (key == "is") {
    if (auto term = parse_is(value)) return std::move(*term);
    return std::string("\"is:\" wants flagged, noted, error, ws, replay or passthrough");
  }
  return "unknown filter \"" + key + ":\"";
}

// One token to a term or an error message.
std::variant<Term, std::string> parse_token(std::string_view token) {
  if (token == "-") return std::string("expected a condition after '-' (e.g. -method:get)");
  std::string_view rest = token;
  const bool negated = rest.starts_with('-');
  if (negated) rest.remove_prefix(1);

  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    if (negated) return std::string("negation works on filters, e.g. -method:get");
    return Term{Term::Text{ascii_lower(rest)}};
  }
  std::string key = ascii_lower(rest.substr(0, colon));
  std::string_view value = rest.substr(colon + 1);
  // An empty value is reported as such whatever the key, known or not.
  if (value.empty()) return "\"" + key + ":\" needs a value";

  auto parsed = parse_filter(key, value);
  if (negated) {
    if (auto* term = std::get_if<Term>(&parsed)) return Term{Term::Not{std::move(*term)}};
  }
  return parsed;
}

}  // namespace

ParsedQuery parse_query(std::string_view query) {
  ParsedQuery parsed;
  for (std::string_view token : platform::split_unicode_whitespace(query)) {
    auto result = parse_token(token);
    if (auto* term = std::get_if<Term>(&result)) {
      parsed.terms.push_back(std::move(*term));
    } else {
      parsed.errors.push_back(
          QueryError{std::string(token), std::move(std::get<std::string>(result))});
    }
  }
  return parsed;
}

Result<ParsedQuery> parse_export_query(std::string_view query) {
  ParsedQuery parsed = parse_query(query);
  if (parsed.errors.empty()) return parsed;
  std::string text = "Invalid query: ";
  for (std::size_t i = 0; i < parsed.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += '"';
    text += parsed.errors[i].token;
    text += "\": ";
    text += parsed.errors[i].message;
  }
  return Error{std::move(text)};
}

std::optional<std::uint64_t> parse_duration_ms(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string lower = ascii_lower(text);
  std::string_view number = lower;
  std::uint64_t unit = 1;
  if (number.size() >= 2 && number.ends_with("ms")) {
    number.remove_suffix(2);
  } else if (number.ends_with('m')) {
    number.remove_suffix(1);
    unit = 60000;
  } else if (number.ends_with('s')) {
    number.remove_suffix(1);
    unit = 1000;
  }
  return parse_scaled(number, unit);
}

}  // namespace brelvo::filter
