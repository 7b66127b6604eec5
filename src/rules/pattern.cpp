#include "rules/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brelvo::rules {
namespace {

// The cache holds up to this many patterns by default: a rule list of a
// hundred thousand regular expressions is compiled once, not once per
// request. A small compiled pattern takes about 1.5 KB.
constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

// Lookups from many connection threads spread over this many shards, each
// with its own lock, so that they do not all write one lock's cache line.
constexpr std::size_t kShards = 16;

std::atomic<std::size_t> capacity{kDefaultCapacity};

// A pattern's text with its hash, computed once per lookup: it picks the
// shard and the bucket.
struct HashedText {
  std::string_view text;
  std::size_t hash;
};

HashedText hashed(std::string_view text) { return {text, std::hash<std::string_view>{}(text)}; }

// Not noexcept, so that the table keeps each key's hash beside it: a lookup
// then compares hashes before texts and never hashes a stored key again.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(const std::string& text) const { return hashed(text).hash; }
  std::size_t operator()(const HashedText& key) const { return key.hash; }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(const std::string& a, const std::string& b) const { return a == b; }
  bool operator()(const HashedText& a, const std::string& b) const { return a.text == b; }
  bool operator()(const std::string& a, const HashedText& b) const { return a == b.text; }
};

struct Entry {
  explicit Entry(std::shared_ptr<const re2::RE2> compiled, std::uint64_t stamp)
      : re(std::move(compiled)), used(stamp) {}
  std::shared_ptr<const re2::RE2> re;
  // The shard's insertion count when the entry was last looked up: entries
  // with the smallest stamps are the least recently used.
  std::atomic<std::uint64_t> used;
};

struct Shard {
  std::shared_mutex mutex;
  std::unordered_map<std::string, Entry, TextHash, TextEqual> patterns;
  std::atomic<std::uint64_t> inserts{0};  // written under the exclusive lock
};

std::array<Shard, kShards>& shards() {
  static std::array<Shard, kShards> instance;
  return instance;
}

std::size_t shard_capacity() {
  return std::max<std::size_t>(1, capacity.load(std::memory_order_relaxed) / kShards);
}

// Drops the least recently used entries of a shard (exclusive lock held)
// until `keep` are left.
void drop_least_used(Shard& shard, std::size_t keep) {
  if (shard.patterns.size() <= keep) return;
  using Iterator = decltype(shard.patterns)::iterator;
  std::vector<std::pair<std::uint64_t, Iterator>> by_use;
  by_use.reserve(shard.patterns.size());
  for (auto it = shard.patterns.begin(); it != shard.patterns.end(); ++it)
    by_use.emplace_back(it->second.used.load(std::memory_order_relaxed), it);
  const std::size_t drop = by_use.size() - keep;
  std::nth_element(by_use.begin(), by_use.begin() + static_cast<std::ptrdiff_t>(drop), by_use.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < drop; ++i) shard.patterns.erase(by_use[i].second);
}

// Makes room for one more entry in a full shard: drops the least recently
// used quarter, so that this runs once every quarter of the shard's inserts
// rather than on each.
void make_room(Shard& shard) {
  const std::size_t limit = shard_capacity();
  if (shard.patterns.size() >= limit)
    drop_least_used(shard, limit - std::max<std::size_t>(1, limit / 4));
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

namespace {

Shard& shard_of(const HashedText& key) { return shards()[key.hash % kShards]; }

// The cached compiled pattern, or null when the cache does not hold it.
std::shared_ptr<const re2::RE2> cached(Shard& shard, const HashedText& key) {
  std::shared_lock lock(shard.mutex);
  auto it = shard.patterns.find(key);
  if (it == shard.patterns.end()) return nullptr;
  const std::uint64_t now = shard.inserts.load(std::memory_order_relaxed);
  // Written only when it changes, so that hits between two inserts do not
  // all write the entry's cache line.
  if (it->second.used.load(std::memory_order_relaxed) != now)
    it->second.used.store(now, std::memory_order_relaxed);
  return it->second.re;
}

// Compiles the pattern and adds it to the cache (or takes the form another
// thread added meanwhile).
std::shared_ptr<const re2::RE2> compile_and_keep(Shard& shard, const HashedText& key) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(with_python_group_names(key.text), options);
  std::unique_lock lock(shard.mutex);
  if (auto it = shard.patterns.find(key); it != shard.patterns.end()) return it->second.re;
  make_room(shard);
  const std::uint64_t stamp = shard.inserts.load(std::memory_order_relaxed) + 1;
  shard.inserts.store(stamp, std::memory_order_relaxed);
  shard.patterns.emplace(std::piecewise_construct, std::forward_as_tuple(key.text),
                         std::forward_as_tuple(compiled, stamp));
  return compiled;
}

}  // namespace

bool matches_compiled(const re2::RE2& re, std::string_view text) {
  return re.ok() && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::shared_ptr<const re2::RE2> compiled_pattern(std::string_view pattern) {
  const HashedText key = hashed(pattern);
  Shard& shard = shard_of(key);
  if (auto found = cached(shard, key)) return found;
  return compile_and_keep(shard, key);
}

void set_pattern_cache_capacity(std::size_t patterns) {
  capacity.store(patterns == 0 ? kDefaultCapacity : patterns, std::memory_order_relaxed);
  const std::size_t limit = shard_capacity();
  for (Shard& shard : shards()) {
    std::unique_lock lock(shard.mutex);
    drop_least_used(shard, limit);
  }
}

std::size_t pattern_cache_size() {
  std::size_t total = 0;
  for (Shard& shard : shards()) {
    std::shared_lock lock(shard.mutex);
    total += shard.patterns.size();
  }
  return total;
}

bool matches(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  if (!is_regex_pattern(pattern)) return glob_matches(pattern, text);
  // Searched outside the cache's lock, which the search could hold long
  // enough on a long text to keep a thread that compiles a new pattern waiting.
  return matches_compiled(*compiled_pattern(pattern), text);
}

}  // namespace brelvo::rules
