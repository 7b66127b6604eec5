#include "rules/rule_patterns.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "rules/pattern.h"

namespace brelvo::rules {

RulePatterns::RulePatterns(std::span<const model::Rule> rules) {
  compiled_.resize(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const model::Rule& rule = rules[i];
    if (rule.enabled && rule.pattern != "*" && is_regex_pattern(rule.pattern))
      compiled_[i] = compiled_pattern(rule.pattern);
  }
}

namespace {

// Lists in use at once: the rules of each store open in the process (one,
// but in tests), and the list before a change while requests still hold it.
constexpr std::size_t kKeptLists = 4;

struct KeptPatterns {
  // Holding the weak reference keeps the list's control block allocated, so
  // no later list can share its owner while this entry stands.
  std::weak_ptr<const std::vector<model::Rule>> list;
  std::shared_ptr<const RulePatterns> patterns;
};

struct Kept {
  std::mutex mutex;
  std::array<KeptPatterns, kKeptLists> lists;  // most recently used first
};

Kept& kept() {
  static Kept instance;
  return instance;
}

bool same_owner(const std::weak_ptr<const std::vector<model::Rule>>& a,
                const std::shared_ptr<const std::vector<model::Rule>>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<const RulePatterns> patterns_of(
    const std::shared_ptr<const std::vector<model::Rule>>& rules) {
  if (!rules) return nullptr;
  Kept& k = kept();
  {
    std::lock_guard lock(k.mutex);
    for (std::size_t i = 0; i < kKeptLists; ++i) {
      // The patterns of a list nobody holds any more go at once.
      if (k.lists[i].patterns && k.lists[i].list.expired()) k.lists[i] = KeptPatterns{};
      if (!k.lists[i].patterns || !same_owner(k.lists[i].list, rules)) continue;
      std::rotate(k.lists.begin(), k.lists.begin() + static_cast<std::ptrdiff_t>(i),
                  k.lists.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return k.lists[0].patterns;
    }
  }
  // Compiled outside the lock, so that requests on other lists go on; two
  // threads that ask for a new list at once both build it (the second from
  // the pattern cache) and keep one.
  auto made = std::make_shared<const RulePatterns>(*rules);
  std::lock_guard lock(k.mutex);
  for (const KeptPatterns& entry : k.lists)
    if (entry.patterns && same_owner(entry.list, rules)) return entry.patterns;
  std::rotate(k.lists.begin(), k.lists.end() - 1, k.lists.end());
  k.lists[0] = KeptPatterns{rules, made};
  return made;
}

}  // namespace brelvo::rules
