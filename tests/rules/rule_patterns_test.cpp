#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rules/decision.h"
#include "rules/rule_patterns.h"

namespace brelvo::rules {
namespace {

using model::Rule;
using RuleList = std::shared_ptr<const std::vector<Rule>>;

Rule listed(std::string id, std::string kind, std::string pattern, bool enabled = true) {
  return Rule{id, "name-" + id, std::move(kind), std::move(pattern), "", enabled};
}

// What an evaluation decided, as text: which rule won each kind.
std::string summary(const Evaluation& e) {
  std::string out = "action#" + std::to_string(e.decision.action.index());
  if (e.decision.hit) out += " hit " + e.decision.hit->id + "/" + e.decision.hit->action;
  if (e.rewrite) out += " rewrite " + e.rewrite->first.id;
  if (e.request_breakpoint) out += " bp " + e.request_breakpoint->first.id;
  if (e.network) out += " network " + e.network->id;
  return out;
}

// Regular expressions before and after rules that must be passed over: a
// disabled one that would match, one RE2 rejects, a glob, and "*".
RuleList mixed_list() {
  return std::make_shared<const std::vector<Rule>>(std::vector<Rule>{
      listed("off", "block", "^api\\.example\\.com/", false),
      listed("broken", "block", "(api"),
      listed("glob-block", "block", "shop.example.com/*/cart"),
      listed("re-block", "block", "^api\\.example\\.com/v[0-9]+/"),
      listed("allow", "allow", "internal$|^api\\.example\\.com/v2/"),
      listed("rw", "rewrite", "(?<ver>v[0-9]+)/items"),
      listed("bp", "breakpoint", "[?&]debug=1"),
      listed("net-star", "network", "*"),
  });
}

TEST(RulePatterns, EvaluationIsTheSameWithAndWithoutThem) {
  const RuleList rules = mixed_list();
  const auto patterns = patterns_of(rules);
  ASSERT_TRUE(patterns);
  ASSERT_EQ(patterns->size(), rules->size());
  EXPECT_EQ(patterns->at(0), nullptr);  // disabled
  ASSERT_NE(patterns->at(1), nullptr);  // rejected, still compiled once
  EXPECT_EQ(patterns->at(2), nullptr);  // a glob
  EXPECT_EQ(patterns->at(7), nullptr);  // "*"
  EXPECT_EQ(patterns->at(rules->size()), nullptr);

  const struct {
    const char* host;
    const char* path;
  } requests[] = {
      {"api.example.com", "/v1/items"},
      {"api.example.com", "/v2/items?debug=1"},
      {"x.api.example.com", "/v1/items"},
      {"shop.example.com", "/a/cart"},
      {"(api", "/"},
      {"host.internal", ""},
      {"cdn.example.com", "/v10/items&x"},
      {"", ""},
  };
  // A list of another length than the patterns' is evaluated without them.
  const auto other = patterns_of(std::make_shared<const std::vector<Rule>>(
      std::vector<Rule>{listed("only", "block", "^nothing$")}));
  for (const auto& r : requests) {
    SCOPED_TRACE(std::string(r.host) + r.path);
    const std::string plain = summary(evaluate(*rules, r.host, 443, r.path, "GET"));
    EXPECT_EQ(summary(evaluate(*rules, r.host, 443, r.path, "GET", patterns.get())), plain);
    EXPECT_EQ(summary(evaluate(*rules, r.host, 443, r.path, "GET", other.get())), plain);
  }
  EXPECT_EQ(summary(evaluate(*rules, "api.example.com", 443, "/v1/items", "GET", patterns.get())),
            "action#1 hit re-block/blocked rewrite rw network net-star");
  EXPECT_EQ(
      summary(evaluate(*rules, "api.example.com", 443, "/v2/items?debug=1", "GET", patterns.get())),
      "action#0 hit allow/allowed rewrite rw bp bp network net-star");
}

TEST(RulePatterns, OneListObjectGivesOnePatternSet) {
  const RuleList rules = mixed_list();
  const auto first = patterns_of(rules);
  EXPECT_EQ(patterns_of(rules).get(), first.get());
  // An equal list is another list: its own set, sharing the compiled forms.
  const RuleList copy = std::make_shared<const std::vector<Rule>>(*rules);
  const auto second = patterns_of(copy);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->at(3), first->at(3));
  EXPECT_EQ(patterns_of(nullptr), nullptr);
}

TEST(RulePatterns, DroppedListsLetGoOfTheirPatterns) {
  std::weak_ptr<const RulePatterns> gone;
  {
    const RuleList old_list = std::make_shared<const std::vector<Rule>>(
        std::vector<Rule>{listed("old", "block", "^old\\.example/")});
    gone = patterns_of(old_list);
  }
  // The next list may well take the old one's address: it is told apart.
  const RuleList new_list = std::make_shared<const std::vector<Rule>>(
      std::vector<Rule>{listed("new", "block", "^new\\.example/")});
  const auto patterns = patterns_of(new_list);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(summary(evaluate(*new_list, "new.example", 80, "/", "GET", patterns.get())),
            "action#1 hit new/blocked");
  EXPECT_EQ(summary(evaluate(*new_list, "old.example", 80, "/", "GET", patterns.get())),
            "action#0");

  // However many lists stay alive, only the latest few keep a set.
  std::vector<RuleList> alive;
  std::vector<std::weak_ptr<const RulePatterns>> sets;
  for (int i = 0; i < 12; ++i) {
    alive.push_back(std::make_shared<const std::vector<Rule>>(
        std::vector<Rule>{listed("r", "block", "^h" + std::to_string(i) + "/")}));
    sets.push_back(patterns_of(alive.back()));
  }
  int kept = 0;
  for (const auto& set : sets) kept += set.expired() ? 0 : 1;
  EXPECT_GE(kept, 1);
  EXPECT_LE(kept, 4);
}

TEST(RulePatterns, ThreadsSharingAndReplacingListsAgree) {
  // Requests on several threads evaluate the current list while another
  // thread keeps replacing it, as rule edits do. Each list's rules name
  // hosts of one suffix, which the first rule's target carries.
  auto make = [](int generation) {
    const std::string suffix = "g" + std::to_string(generation % 3);
    std::vector<Rule> list;
    for (int i = 0; i < 50; ++i) {
      Rule r = listed(std::to_string(i), "block", "^h" + std::to_string(i) + "\\." + suffix + "/");
      r.target = suffix;
      list.push_back(std::move(r));
    }
    return std::make_shared<const std::vector<Rule>>(std::move(list));
  };
  std::mutex mutex;
  RuleList current = make(0);  // guarded by mutex
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; !stop.load() || i < 200; ++i) {
        RuleList rules;
        {
          std::lock_guard lock(mutex);
          rules = current;
        }
        const auto patterns = patterns_of(rules);
        const int n = (i + t) % 50;
        const std::string host = "h" + std::to_string(n) + "." + rules->front().target;
        const auto with = evaluate(*rules, host, 80, "/", "GET", patterns.get());
        if (!with.decision.hit || with.decision.hit->id != std::to_string(n) ||
            summary(with) != summary(evaluate(*rules, host, 80, "/", "GET")))
          ++wrong;
      }
    });
  }
  for (int generation = 1; generation <= 40; ++generation) {
    RuleList next = make(generation);
    std::lock_guard lock(mutex);
    current = std::move(next);
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brelvo::rules
