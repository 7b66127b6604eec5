// The JSON form of rules, settings and command replies, and the reading of
// command arguments that the shell has already parsed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/records.h"

namespace brelvo::model {
namespace {

using nlohmann::json;

TEST(RuleJson, WritesAndReadsBack) {
  Rule rule{"r1", "Mock \"api\"", "mock", "api.example.com/*", R"({"status":200})", true};
  std::string text;
  rule.serialize(text);
  EXPECT_EQ(text, R"({"id":"r1","name":"Mock \"api\"","kind":"mock","pattern":"api.example.com/*",)"
                  R"("target":"{\"status\":200}","enabled":true})");
  auto back = Rule::deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, rule);
  auto from_argument = Rule::from_argument(json::parse(text));
  ASSERT_TRUE(from_argument.ok()) << from_argument.error();
  EXPECT_EQ(*from_argument, rule);
}

// Stored text and command arguments follow the same rules; only stored text
// can repeat a key.
TEST(RuleJson, ReadingBothWays) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads as an enabled "block" rule
  };
  const Case cases[] = {
      {R"({"id":"a","name":"n","kind":"block","pattern":"*","target":"","enabled":true})", ""},
      {R"({"id":"a","name":"n","kind":"block","pattern":"*","target":"","enabled":true,"x":{}})",
       ""},
      {R"(["a","n","block","*","",true])", ""},
      {R"({"id":"a","name":"n","kind":"block","pattern":"*","target":""})",
       "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `id`"},
      {R"({"id":"a","name":"n","kind":"block","pattern":"*","target":"","enabled":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","name":"n","kind":"block","pattern":"*","target":null,"enabled":true})",
       "invalid type: null, expected a string"},
      {R"(["a","n","block","*",""])", "invalid length 5, expected struct Rule with 6 elements"},
      {R"(["a","n","block","*","",true,1])", "invalid length 7, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Rule with 6 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Rule"},
      {R"(null)", "invalid type: null, expected struct Rule"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto stored = Rule::deserialize(c.text);
    auto argument = Rule::from_argument(json::parse(c.text));
    for (const auto* got : {&stored, &argument}) {
      if (c.error.empty()) {
        ASSERT_TRUE(got->ok()) << got->error();
        EXPECT_EQ(**got, (Rule{"a", "n", "block", "*", "", true}));
      } else {
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error(), c.error);
      }
    }
  }
  auto twice = Rule::deserialize(
      R"({"id":"a","name":"n","kind":"block","pattern":"*","target":"","enabled":true,"name":"m"})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "duplicate field `name`");
}

TEST(NoCachingConfigJson, ReadsArguments) {
  using Mode = NoCachingMode;
  struct Case {
    std::string_view text;
    NoCachingConfig want;  // checked when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {"{}", {false, Mode::All, {}}, ""},
      {"[]", {false, Mode::All, {}}, ""},
      {R"({"enabled":true,"mode":"only","domains":["a.com","B.com"]})",
       {true, Mode::Only, {"a.com", "B.com"}},
       ""},
      {R"({"mode":{"only":null}})", {false, Mode::Only, {}}, ""},
      {R"({"mode":{"all":null}})", {false, Mode::All, {}}, ""},
      {R"({"other":1})", {false, Mode::All, {}}, ""},
      {R"([true])", {true, Mode::All, {}}, ""},
      {R"([true,"only",["x"]])", {true, Mode::Only, {"x"}}, ""},
      {R"([true,"only",["x"],1])", {}, "invalid length 4, expected fewer elements in array"},
      {R"({"mode":"ALL"})", {}, "unknown variant `ALL`, expected `all` or `only`"},
      {R"({"mode":"Only"})", {}, "unknown variant `Only`, expected `all` or `only`"},
      {R"({"mode":{}})", {}, "invalid value: map, expected map with a single key"},
      {R"({"mode":{"all":null,"only":null}})",
       {},
       "invalid value: map, expected map with a single key"},
      {R"({"mode":{"only":true}})", {}, "invalid type: boolean `true`, expected unit variant"},
      {R"({"mode":{"some":null}})", {}, "unknown variant `some`, expected `all` or `only`"},
      {R"({"mode":1})", {}, "invalid type: integer `1`, expected string or map"},
      {R"({"mode":null})", {}, "invalid type: null, expected string or map"},
      {R"({"mode":["all"]})", {}, "invalid type: sequence, expected string or map"},
      {R"({"enabled":null})", {}, "invalid type: null, expected a boolean"},
      {R"({"enabled":"true"})", {}, "invalid type: string \"true\", expected a boolean"},
      {R"({"domains":null})", {}, "invalid type: null, expected a sequence"},
      {R"({"domains":"a.com"})", {}, "invalid type: string \"a.com\", expected a sequence"},
      {R"({"domains":["a",2]})", {}, "invalid type: integer `2`, expected a string"},
      {R"(true)", {}, "invalid type: boolean `true`, expected struct NoCachingConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = NoCachingConfig::deserialize(json::parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(ComposeRequestJson, ReadsArguments) {
  struct Case {
    std::string_view text;
    ComposeRequest want;  // checked when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"method":"POST","url":"http://a/","headers":[["X","1"],["X","2"]],"body":"hi"})",
       {"POST", "http://a/", {{"X", "1"}, {"X", "2"}}, "hi"},
       ""},
      {R"({"method":"GET","url":"http://a/","headers":[]})", {"GET", "http://a/", {}, ""}, ""},
      {R"(["GET","u",[]])", {"GET", "u", {}, ""}, ""},
      {R"(["GET","u",[],"b"])", {"GET", "u", {}, "b"}, ""},
      {R"({"method":"GET","url":"u","headers":[],"body":null})",
       {},
       "invalid type: null, expected a string"},
      {R"({"method":"GET","headers":[]})", {}, "missing field `url`"},
      {R"({"method":"GET","url":"u"})", {}, "missing field `headers`"},
      {R"({"method":"GET","url":"u","headers":[["X"]]})",
       {},
       "invalid length 1, expected a tuple of size 2"},
      {R"({"method":"GET","url":"u","headers":[["X","1","2"]]})",
       {},
       "invalid length 3, expected fewer elements in array"},
      {R"({"method":"GET","url":"u","headers":{"X":"1"}})",
       {},
       "invalid type: map, expected a sequence"},
      {R"(["GET","u"])", {}, "invalid length 2, expected struct ComposeRequest with 4 elements"},
      {R"(["GET","u",[],"b",1])", {}, "invalid length 5, expected fewer elements in array"},
      {R"("GET")", {}, "invalid type: string \"GET\", expected struct ComposeRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ComposeRequest::deserialize(json::parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(ReplyBodies, ExactText) {
  EXPECT_EQ((NoCachingConfig{}).body(), R"({"enabled":false,"mode":"all","domains":[]})");
  EXPECT_EQ((NoCachingConfig{true, NoCachingMode::Only, {"a.com", "b\".com"}}).body(),
            R"({"enabled":true,"mode":"only","domains":["a.com","b\".com"]})");
  EXPECT_EQ((PassthroughConfig{}).body(), R"({"enabled":false,"domains":[]})");
  EXPECT_EQ((PassthroughConfig{true, {"bank.example"}}).body(),
            R"({"enabled":true,"domains":["bank.example"]})");
  EXPECT_EQ((ProxyStatus{}).body(), R"({"running":false,"host":"0.0.0.0","port":0,"captured":0})");
  ProxyStatus running;
  running.running = true;
  running.port = 9090;
  running.captured = 18446744073709551615ULL;
  EXPECT_EQ(running.body(),
            R"({"running":true,"host":"0.0.0.0","port":9090,"captured":18446744073709551615})");
}

TEST(ReplyBodies, FlowListCarriesFlowsAndErrors) {
  Flow flow;
  flow.id = "f";
  flow.seq = 3;
  std::string flow_json = flow.to_json();
  FlowList list;
  list.flows = {flow, flow};
  EXPECT_EQ(list.body(), R"({"flows":[)" + flow_json + "," + flow_json + R"(],"errors":[]})");

  list.flows.clear();
  list.errors = {{"status:abc", "invalid status"}, {"size:>x", "bad \"size\""}};
  EXPECT_EQ(
      list.body(),
      R"({"flows":[],"errors":[["status:abc","invalid status"],["size:>x","bad \"size\""]]})");
}

TEST(ArgumentReading, DeepArgumentFailsWithoutCrashing) {
  // The shell's parser accepts any depth; conversion stops at the limit.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto got = Rule::from_argument(json::parse(deep));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace brelvo::model
