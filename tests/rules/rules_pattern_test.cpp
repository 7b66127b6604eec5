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
    if (is_regex_pattern(c.pattern)) {
      EXPECT_EQ(matches_compiled(*compiled_pattern(c.pattern), c.text), c.want);
    }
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

// Sets the cache's bound for one test and puts the default back after it.
class SmallPatternCache {
 public:
  explicit SmallPatternCache(std::size_t patterns) { set_pattern_cache_capacity(patterns); }
  ~SmallPatternCache() { set_pattern_cache_capacity(0); }
  SmallPatternCache(const SmallPatternCache&) = delete;
  SmallPatternCache& operator=(const SmallPatternCache&) = delete;
};

TEST(CompiledPattern, ManyThreadsManyPatternsStayConsistent) {
  // More distinct patterns than the cache holds, from several threads: the
  // cache drops patterns while others read, and every answer must stay right.
  SmallPatternCache small(256);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 1500; ++i) {
        const std::string n = std::to_string((i * 7 + t) % 1300);
        if (!matches("^h" + n + "/", "h" + n + "/x")) ++wrong;
        if (matches("^h" + n + "/", "h" + n + "9/x")) ++wrong;
        if (!compiled_pattern("^h" + n + "/")->ok()) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(pattern_cache_size(), 256u);
}

TEST(CompiledPattern, StaysWithinItsBoundAndKeepsWhatIsInUse) {
  SmallPatternCache small(64);
  const auto kept = compiled_pattern("^kept[0-9]+$");
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    const std::string pattern = "^churn" + n + "\\.x$";
    ASSERT_TRUE(matches(pattern, "churn" + n + ".x")) << pattern;
    ASSERT_FALSE(matches(pattern, "churn" + n + "yx")) << pattern;
    // Used between every two new patterns: the most recently used stay.
    if (i % 4 == 0) {
      ASSERT_TRUE(matches("^kept[0-9]+$", "kept42"));
    }
    ASSERT_LE(pattern_cache_size(), 64u) << "after " << i + 1 << " patterns";
  }
  EXPECT_EQ(compiled_pattern("^kept[0-9]+$").get(), kept.get());
  // A dropped pattern compiles again, to the same answers and the same error.
  const auto early = compiled_pattern("^churn0\\.x$");
  EXPECT_TRUE(matches_compiled(*early, "churn0.x"));
  const auto bad = compiled_pattern("(unclosed");
  for (int i = 0; i < 200; ++i) compiled_pattern("^flush" + std::to_string(i));
  const auto bad_again = compiled_pattern("(unclosed");
  EXPECT_NE(bad_again.get(), bad.get());
  EXPECT_FALSE(bad_again->ok());
  EXPECT_EQ(bad_again->error(), bad->error());
}

TEST(CompiledPattern, ErrorIsRe2sOwnText) {
  for (const char* pattern : {"(x", "a[", "(?<=a)b", "x{2,1}"}) {
    SCOPED_TRACE(pattern);
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 direct(pattern, options);
    ASSERT_FALSE(direct.ok());
    const auto cached = compiled_pattern(pattern);
    EXPECT_FALSE(cached->ok());
    EXPECT_EQ(cached->error(), direct.error());
  }
}

TEST(Matches, LongTextRunsInLinearTime) {
  // A pattern that makes backtracking engines explode is answered at once.
  const std::string text(20000, 'a');
  EXPECT_FALSE(matches("^(a+)+$b", text + "!"));
  EXPECT_TRUE(matches("(a|aa)+$", text));
}

}  // namespace
}  // namespace brelvo::rules
