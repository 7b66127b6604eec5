// Which breakpoint rule covers a request or a response.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/breakpoint_lookup.h"

namespace brelvo::rules::breakpoint {
namespace {

model::Rule rule(std::string id, std::string pattern, std::string target, bool enabled = true,
                 std::string kind = "breakpoint") {
  std::string name = "name-" + id;
  return {std::move(id),      std::move(name),   std::move(kind),
          std::move(pattern), std::move(target), enabled};
}

struct Case {
  std::string name;
  std::vector<model::Rule> rules;
  std::string host, path, method;
  Stage stage;
  std::string want_id;  // empty: no rule covers it
};

TEST(BreakpointLookup, FirstCoveringRuleWins) {
  const std::vector<Case> cases = {
      {"target not JSON pauses both stages of every method",
       {rule("a", "*", "not json")},
       "example.com",
       "/",
       "PATCH",
       Stage::Response,
       "a"},
      {"empty target too", {rule("a", "*", "")}, "example.com", "/", "GET", Stage::Request, "a"},
      {"capitalised stage is unreadable, so both",
       {rule("a", "*", R"({"stage":"Request"})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "a"},
      {"stage request skips responses",
       {rule("a", "*", R"({"stage":"request"})"), rule("b", "*", R"({"stage":"response"})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "b"},
      {"stage response skips requests",
       {rule("a", "*", R"({"stage":"response"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       ""},
      // The stage may also be an object whose one member names it and holds null.
      {"object form of stage response skips requests",
       {rule("a", "*", R"({"stage":{"response":null}})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       ""},
      {"object form of stage response covers responses",
       {rule("a", "*", R"({"stage":{"response":null}})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "a"},
      {"object form of stage request keeps its method",
       {rule("a", "*", R"({"stage":{"request":null},"method":"POST"})"), rule("b", "*", "{}")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "b"},
      {"object form of stage request skips responses",
       {rule("a", "*", R"({"stage":{"request":null}})"), rule("b", "*", R"({"stage":"response"})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "b"},
      {"object form of stage both covers responses",
       {rule("a", "*", R"({"stage":{"both":null}})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "a"},
      {"object form with blanks",
       {rule("a", "*", "{ \"stage\" : { \"response\" : null } }")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       ""},
      {"object form in the array form of the target",
       {rule("a", "*", R"([{"response":null},"POST"])")},
       "example.com",
       "/",
       "POST",
       Stage::Request,
       ""},
      // Anything else in the object makes the whole target unreadable: both
      // stages, every method.
      {"object form holding a value is unreadable",
       {rule("a", "*", R"({"stage":{"response":true},"method":"POST"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "a"},
      {"object form with two members is unreadable",
       {rule("a", "*", R"({"stage":{"request":null,"response":null},"method":"POST"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "a"},
      {"empty object as the stage is unreadable",
       {rule("a", "*", R"({"stage":{},"method":"POST"})")},
       "example.com",
       "/",
       "GET",
       Stage::Response,
       "a"},
      {"capitalised name in the object form is unreadable",
       {rule("a", "*", R"({"stage":{"Response":null},"method":"POST"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "a"},
      {"null stage is unreadable",
       {rule("a", "*", R"({"stage":null,"method":"POST"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "a"},
      {"lower-case method covers GET",
       {rule("a", "*", R"({"method":"get"})")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "a"},
      {"asterisk between blanks covers every method",
       {rule("a", "*", R"({"method":" * "})")},
       "example.com",
       "/",
       "DELETE",
       Stage::Request,
       "a"},
      {"blank method covers every method",
       {rule("a", "*", R"({"method":"  "})")},
       "example.com",
       "/",
       "PUT",
       Stage::Request,
       "a"},
      {"null method covers every method",
       {rule("a", "*", R"({"method":null,"stage":"both"})")},
       "example.com",
       "/",
       "PUT",
       Stage::Request,
       "a"},
      {"configured method is trimmed",
       {rule("a", "*", R"({"method":" post\t"})")},
       "example.com",
       "/",
       "POST",
       Stage::Request,
       "a"},
      {"request method is not trimmed",
       {rule("a", "*", R"({"method":"POST"})")},
       "example.com",
       "/",
       " POST",
       Stage::Request,
       ""},
      {"other method skipped for the next rule",
       {rule("a", "*", R"({"method":"POST"})"), rule("b", "*", "{}")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "b"},
      {"disabled and other kinds are never examined",
       {rule("a", "*", "{}", false), rule("b", "*", "{}", true, "Breakpoint"),
        rule("c", "*", "{}", true, "block"), rule("d", "*", "{}")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       "d"},
      {"pattern sees host and path with the query",
       {rule("a", "example.com/items?page=2", "{}")},
       "example.com",
       "/items?page=2",
       "GET",
       Stage::Request,
       "a"},
      {"pattern that does not match",
       {rule("a", "api.example.com", "{}")},
       "example.com",
       "/",
       "GET",
       Stage::Request,
       ""},
      {"regular expression anchored at the host",
       {rule("a", "^example\\.com/", "{}")},
       "cdn.example.com",
       "/",
       "GET",
       Stage::Request,
       ""},
      {"no rules", {}, "example.com", "/", "GET", Stage::Request, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = config_for(c.rules, c.host, c.path, c.method, c.stage);
    if (c.want_id.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->first.id, c.want_id);
      EXPECT_EQ(got->first.name, "name-" + c.want_id);
    }
  }
}

TEST(BreakpointLookup, ReturnsTheConfiguration) {
  std::vector<model::Rule> rules = {rule("a", "*", R"({"stage":"request","method":"GET"})")};
  auto got = config_for(rules, "h", "/", "get", Stage::Request);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->second.stage, Stage::Request);
  EXPECT_EQ(got->second.method, "GET");
}

}  // namespace
}  // namespace brelvo::rules::breakpoint
