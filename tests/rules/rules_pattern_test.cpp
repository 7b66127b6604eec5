#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "rules/pattern.h"

namespace brelvo::rules {
namespace {

TEST(IsRegexPattern, TenCharactersDecide) {
  for (char c : std::string("$()[\\]^{|}")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_TRUE(is_regex_pattern(std::string("a") + c + "b"));
  }
  for (const char* p : {"", "*", "a.b", "search?q=", "a+b", "**"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(is_regex_pattern(p));
  }
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool want;
};

TEST(Matches, GlobRegexAndStar) {
  const MatchCase cases[] = {
      {"*", "anything/at/all", true},
      {"*", "", true},
      {"", "example.com/", true},
      {"**", "example.com/", true},
      {"example.com", "shop.example.com/x", true},
      {"example.com", "api.test/?next=example.com", true},
      {"example.com/*/users", "example.com/a/users", true},
      {"example.com/*/users", "cdn.example.com/a/b/users/list", true},
      {"ab*ba", "aba", false},
      {"ab*ba", "abba", true},
      {"a.b", "axb", false},
      {"a.b", "xa.by", true},
      {"search?q=", "g.com/search?q=1", true},
      {"search?q=", "g.com/searchq=1", false},
      {"Example.com", "example.com/", false},
      {"*.png", "cdn.x/img/a.png?v=1", true},
      {"^api\\.example\\.com/", "api.example.com/items", true},
      {"^api\\.example\\.com/", "x.api.example.com/items", false},
      {"items\\?page=[0-9]+$", "api.example.com/items?page=2", true},
      {"(unclosed", "(unclosed", false},
      {"a[", "a[", false},
      {"(?i)EXAMPLE", "example.com/", true},
      {"EXAMP(LE)", "example.com/", false},
      {"(?<id>\\d+)$", "h/users/42", true},
      {"(?P<id>\\d+)$", "h/users/42", true},
      {"\\(?<b>", "x<b>", true},  // escaped "(": not a named group
      {"[(?<]x", "<x", true},     // inside a class: literal characters
      {"(?<=a)b", "ab", false},   // look-behind: rejected, matches nothing
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(matches(c.pattern, c.text), c.want);
    EXPECT_EQ(matches(c.pattern, c.text), c.want);  // second answer comes from the cache
  }
}

TEST(CompiledPattern, NamedGroupsAndFailuresAreCached) {
  auto named = compiled_pattern("^(?<host>[^/]+)/(\\d+)");
  ASSERT_TRUE(named->ok()) << named->error();
  EXPECT_EQ(named->NumberOfCapturingGroups(), 2);
  EXPECT_EQ(compiled_pattern("^(?<host>[^/]+)/(\\d+)").get(), named.get());

  auto bad = compiled_pattern("(x");
  EXPECT_FALSE(bad->ok());
  EXPECT_FALSE(bad->error().empty());
  EXPECT_EQ(compiled_pattern("(x").get(), bad.get());
}

TEST(CompiledPattern, ManyThreadsManyPatternsStayConsistent) {
  // More distinct patterns than the cache holds, from several threads: the
  // cache starts over while others read, and every answer must stay right.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 1500; ++i) {
        const std::string n = std::to_string((i * 7 + t) % 1300);
        if (!matches("^h" + n + "/", "h" + n + "/x")) ++wrong;
        if (matches("^h" + n + "/", "h" + n + "9/x")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Matches, LongTextRunsInLinearTime) {
  // A pattern that makes backtracking engines explode is answered at once.
  const std::string text(20000, 'a');
  EXPECT_FALSE(matches("^(a+)+$b", text + "!"));
  EXPECT_TRUE(matches("(a|aa)+$", text));
}

}  // namespace
}  // namespace brelvo::rules
