#pragma once
// The compiled regular expressions of one rule list, kept beside that list.
//
// The proxy evaluates every request against the whole rule list, and the
// store hands out the same list object for as long as the rules stay
// unchanged. Looking each pattern up by its text in the process-wide cache
// (pattern.h) costs a hash lookup per rule and request; with the compiled
// patterns held by rule position the lookup is an index. The compiled forms
// come from that cache, so a list that changed in one rule compiles only
// that rule again. Thread-safe; never fails.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "model/records.h"

namespace re2 {
class RE2;
}

namespace brelvo::rules {

class RulePatterns {
 public:
  // Compiles (or finds in the cache) the pattern of every enabled rule of
  // `rules` whose pattern is a regular expression.
  explicit RulePatterns(std::span<const model::Rule> rules);

  // The number of rules of the list this was made from.
  std::size_t size() const { return compiled_.size(); }

  // The compiled pattern of the rule at `index`, or null when that rule is
  // disabled or its pattern is no regular expression (or `index` is out of
  // range). A pattern RE2 rejected is returned with ok() false.
  const re2::RE2* at(std::size_t index) const {
    return index < compiled_.size() ? compiled_[index].get() : nullptr;
  }

 private:
  std::vector<std::shared_ptr<const re2::RE2>> compiled_;
};

// The patterns of the list `rules` points to, made on its first call and
// kept, together with a weak reference to the list, for the few lists asked
// for most recently: the same list object gives the same patterns. A list
// dropped by its owners and any later list are never confused, however
// their addresses repeat. Null `rules` gives null.
std::shared_ptr<const RulePatterns> patterns_of(
    const std::shared_ptr<const std::vector<model::Rule>>& rules);

}  // namespace brelvo::rules
