// The pure parts of Map Local: percent-decoding a request path, and the
// expansion of capture references in a target with the groups a rule's
// pattern took from the request. Input: pattern, key (host and path) and
// target, separated by NUL bytes; the key is also decoded. Nothing here
// touches the file system.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "rules/map_local.h"
#include "rules/pattern.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace rules = brelvo::rules;
using fuzz::check;
using Groups = std::vector<std::optional<std::string_view>>;

std::string_view next_part(std::string_view& input) {
  const std::size_t nul = input.find('\0');
  const std::string_view part = input.substr(0, nul);
  input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  return part;
}

void check_decode(std::string_view text) {
  const auto decoded = rules::percent_decode(text);
  if (text.find('%') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
      brelvo::base::is_valid_utf8(text)) {
    check(decoded.ok());
  }
  if (!decoded) {
    check(!decoded.error().message.empty());
    return;
  }
  const std::string& plain = decoded.value();
  check(plain.find('\0') == std::string::npos);
  check(brelvo::base::is_valid_utf8(plain));
  if (text.find('%') == std::string_view::npos) check(plain == text);
  // Every byte escaped decodes to the same text.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : plain) {
    const auto b = static_cast<unsigned char>(c);
    escaped += '%';
    escaped += kHex[b >> 4];
    escaped += kHex[b & 15];
  }
  const auto again = rules::percent_decode(escaped);
  check(again.ok());
  check(again.value() == plain);
}

// The groups of the first match of the pattern in the key, as the rule's
// lookup takes them; none when it is not a regular expression or misses.
std::optional<Groups> groups_of(std::string_view pattern, std::string_view key) {
  if (!rules::is_regex_pattern(pattern)) return std::nullopt;
  const auto re = rules::compiled_pattern(pattern);
  check(re != nullptr);
  if (!re->ok()) {
    check(!rules::matches(pattern, key));
    return std::nullopt;
  }
  const int n = re->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(n));
  const bool hit = re->Match(key, 0, key.size(), re2::RE2::UNANCHORED, found.data(), n);
  check(hit == rules::matches(pattern, key));
  if (!hit) return std::nullopt;
  Groups groups;
  for (const auto& g : found) {
    if (g.data() == nullptr) {
      groups.emplace_back();
    } else {
      groups.emplace_back(std::string_view(g.data(), g.size()));
    }
  }
  return groups;
}

void check_expand(std::string_view target, const Groups& groups) {
  const std::string expanded = rules::expand_capture_path(target, groups);
  if (target.find('$') == std::string_view::npos) check(expanded == target);
  // A group that took no part in the match reads like one that does not
  // exist; empty groups only ever shorten the target.
  const std::string unmatched = rules::expand_capture_path(target, {});
  const Groups absent(groups.size() + 1);
  check(rules::expand_capture_path(target, absent) == unmatched);
  const Groups empty(groups.size() + 1, std::string_view());
  check(rules::expand_capture_path(target, empty).size() <= target.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  const std::string_view pattern = next_part(input);
  const std::string_view key = next_part(input);
  const std::string_view target = input;

  check_decode(key);
  check_decode(target);
  const auto groups = groups_of(pattern, key);
  check_expand(target, groups.value_or(Groups{}));
  check(!rules::mime_for(target).empty());
  return 0;
}
