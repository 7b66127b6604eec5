#include "rules/pattern.h"

#include <re2/re2.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace brelvo::rules {
namespace {

// The cache holds at most this many patterns; when it is full it starts over.
// Rule lists are small, so this only bounds memory against churn.
constexpr std::size_t kCacheCapacity = 512;

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> patterns;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// Rewrites "(?<name>" to "(?P<name>", which this RE2 requires. Escapes and
// character classes are skipped so that literal text is never changed, and
// look-behind forms "(?<=" / "(?<!" are left for RE2 to reject.
std::string with_python_group_names(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 4);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      out.push_back(c);
      if (i + 1 < pattern.size()) out.push_back(pattern[++i]);
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == '(' && pattern.substr(i, 3) == "(?<" && i + 3 < pattern.size() &&
        pattern[i + 3] != '=' && pattern[i + 3] != '!') {
      out.append("(?P<");
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t position = 0;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    const std::string_view part = pattern.substr(start, star - start);
    if (!part.empty()) {
      const std::size_t found = text.find(part, position);
      if (found == std::string_view::npos) return false;
      position = found + part.size();
    }
    start = star + 1;
  }
  return true;
}

}  // namespace

bool is_regex_pattern(std::string_view pattern) {
  return pattern.find_first_of("$()[\\]^{|}") != std::string_view::npos;
}

std::shared_ptr<const re2::RE2> compiled_pattern(std::string_view pattern) {
  Cache& c = cache();
  const std::string key(pattern);
  {
    std::shared_lock lock(c.mutex);
    if (auto it = c.patterns.find(key); it != c.patterns.end()) return it->second;
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(with_python_group_names(pattern), options);
  std::unique_lock lock(c.mutex);
  if (auto it = c.patterns.find(key); it != c.patterns.end()) return it->second;
  if (c.patterns.size() >= kCacheCapacity) c.patterns.clear();
  c.patterns.emplace(key, compiled);
  return compiled;
}

bool matches(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  if (is_regex_pattern(pattern)) {
    const auto re = compiled_pattern(pattern);
    return re->ok() && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
  }
  return glob_matches(pattern, text);
}

}  // namespace brelvo::rules
