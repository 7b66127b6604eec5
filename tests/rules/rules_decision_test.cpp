#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "rules/decision.h"

namespace brelvo::rules {

// Readable failure output for decisions.
void PrintTo(const Decision& d, std::ostream* os) {
  if (d.hit) *os << "hit{" << d.hit->id << "," << d.hit->action << "} ";
  *os << "action#" << d.action.index();
  if (auto* r = std::get_if<DecisionAction::MapRemote>(&d.action))
    *os << "{" << r->host << "," << r->port << "," << r->path << "}";
  if (auto* m = std::get_if<DecisionAction::MapLocal>(&d.action)) *os << "{" << m->target << "}";
  if (auto* m = std::get_if<DecisionAction::Mock>(&d.action))
    *os << "{status " << m->config.status << "}";
  if (auto* f = std::get_if<DecisionAction::ReplyFromFlow>(&d.action))
    *os << "{" << f->config.flow_id << "," << f->config.refresh_times << "}";
}

namespace {

using model::Rule;
using model::RuleHit;

Rule rule(std::string id, std::string kind, std::string pattern, std::string target = "",
          bool enabled = true) {
  return Rule{id, "name-" + id, std::move(kind), std::move(pattern), std::move(target), enabled};
}

RuleHit hit_of(const Rule& r, std::string action) {
  return RuleHit{r.id, r.name, r.kind, std::move(action)};
}

TEST(Decide, VariantOrderIsFixed) {
  EXPECT_EQ(DecisionAction(DecisionAction::Pass{}).index(), 0u);
  EXPECT_EQ(DecisionAction(DecisionAction::Block{}).index(), 1u);
  EXPECT_EQ(DecisionAction(DecisionAction::MapLocal{}).index(), 2u);
  EXPECT_EQ(DecisionAction(DecisionAction::MapRemote{}).index(), 3u);
  EXPECT_EQ(DecisionAction(DecisionAction::Mock{}).index(), 4u);
  EXPECT_EQ(DecisionAction(DecisionAction::ReplyFromFlow{}).index(), 5u);
  EXPECT_EQ(DecisionAction(DecisionAction::Disconnect{}).index(), 6u);
}

struct DecideCase {
  const char* name;
  std::vector<Rule> rules;
  Decision want;
};

TEST(Decide, OrderOfKinds) {
  const Rule allow = rule("a", "allow", "example.com");
  const Rule block = rule("b", "block", "example.com");
  const Rule mock = rule("m", "mock", "example.com", R"({"status":201,"body":"hi"})");
  const Rule mock_bad = rule("m0", "mock", "example.com", "not json");
  const Rule mock_cut =
      rule("mc", "mock", "*", R"({"disconnect":true,"delayMs":2000,"status":500})");
  const Rule local = rule("l", "map_local", "example.com/", "/srv/site");
  const Rule reply = rule("r", "reply_from_flow", "*", R"({"flowId":" f1 ","refreshTimes":false})");
  const Rule reply_bad = rule("r0", "reply_from_flow", "*", "[1]");
  const Rule remote_bad = rule("x0", "map_remote", "*", "example.com");
  const Rule remote = rule("x", "map_remote", "*", "https://staging.example.com/next/");
  const Rule other_host = rule("o", "block", "other.org");

  MockConfig mocked;
  mocked.status = 201;
  mocked.body = "hi";
  const DecideCase cases[] = {
      {"empty list", {}, {std::nullopt, DecisionAction::Pass{}}},
      {"no match", {other_host}, {std::nullopt, DecisionAction::Pass{}}},
      {"allow beats block", {block, allow}, {hit_of(allow, "allowed"), DecisionAction::Pass{}}},
      {"allow does not stop mock",
       {allow, mock},
       {hit_of(mock, "mock"), DecisionAction::Mock{mocked}}},
      {"block beats mock in any order",
       {mock, block},
       {hit_of(block, "blocked"), DecisionAction::Block{}}},
      {"map local before mock",
       {mock, local},
       {hit_of(local, "map_local"), DecisionAction::MapLocal{"/srv/site"}}},
      {"first mock wins with defaults",
       {mock_bad, mock},
       {hit_of(mock_bad, "mock"), DecisionAction::Mock{}}},
      {"disconnect drops the rest",
       {mock_cut, mock},
       {hit_of(mock_cut, "disconnect"), DecisionAction::Disconnect{}}},
      {"mock before reply", {reply, mock}, {hit_of(mock, "mock"), DecisionAction::Mock{mocked}}},
      {"reply keeps flow id as written",
       {remote, reply},
       {hit_of(reply, "reply_from_flow"), DecisionAction::ReplyFromFlow{{" f1 ", false}}}},
      {"reply with unreadable target",
       {reply_bad},
       {hit_of(reply_bad, "reply_from_flow"), DecisionAction::ReplyFromFlow{{"", true}}}},
      {"unparsable remote skipped",
       {remote_bad, remote},
       {hit_of(remote, "map_remote"),
        DecisionAction::MapRemote{"staging.example.com", 443, "/next/users?id=7"}}},
      {"only unparsable remote", {remote_bad}, {std::nullopt, DecisionAction::Pass{}}},
      {"disabled rules are never examined",
       {rule("d", "block", "*", "", false), rule("d2", "mock", "*", "", false)},
       {std::nullopt, DecisionAction::Pass{}}},
      {"kind compares case-sensitively",
       {rule("B", "Block", "*")},
       {std::nullopt, DecisionAction::Pass{}}},
      {"unknown and rewrite kinds ignored",
       {rule("u", "teleport", "*"), rule("w", "rewrite", "*", "{}")},
       {std::nullopt, DecisionAction::Pass{}}},
      {"allow with unrelated remote",
       {allow, remote_bad},
       {hit_of(allow, "allowed"), DecisionAction::Pass{}}},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c.rules, "api.example.com", 80, "/users?id=7"), c.want);
  }
}

TEST(Decide, MatchTextIsHostThenPathWithoutPort) {
  EXPECT_EQ(match_text("example.com", "/a?b=1"), "example.com/a?b=1");
  const std::vector<Rule> rules = {rule("p", "block", "example.com:8080"),
                                   rule("q", "block", "^example\\.com/a\\?b=1$")};
  const Decision d = decide(rules, "example.com", 8080, "/a?b=1");
  ASSERT_TRUE(d.hit);
  EXPECT_EQ(d.hit->id, "q");
}

struct RemoteCase {
  const char* target;
  std::uint16_t port;
  const char* path;
  std::optional<DecisionAction::MapRemote> want;  // nothing: the rule is skipped
};

TEST(Decide, MapRemoteTargets) {
  const RemoteCase cases[] = {
      {"https://staging.example.com/next/",
       80,
       "/users?id=7",
       {{"staging.example.com", 443, "/next/users?id=7"}}},
      {"http://localhost:3000", 443, "/", {{"localhost", 3000, "/"}}},
      {"http://localhost:3000/", 443, "/a", {{"localhost", 3000, "/a"}}},
      {"http://h/base//?q=1#f", 8443, "/x?y=2", {{"h", 80, "/base/x?y=2"}}},
      {"ws://h/", 1, "/s", {{"h", 80, "/s"}}},
      {"wss://h:444/", 1, "/s", {{"h", 444, "/s"}}},
      {"https://h:443/", 1, "/s", {{"h", 443, "/s"}}},
      {"http://[::1]:9000/", 1, "/s", {{"[::1]", 9000, "/s"}}},
      // Not a server to forward to: skipped like an unparsable target.
      {"localhost:3000", 443, "/", std::nullopt},
      {"example.com", 80, "/", std::nullopt},
      {"ftp://files.example.com/", 80, "/", std::nullopt},
      {"mailto:someone@example.com", 80, "/", std::nullopt},
      {"file:///etc/", 80, "/", std::nullopt},
      {"", 80, "/", std::nullopt},
  };
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<Rule> rules = {rule("r", "map_remote", "*", c.target)};
    const Decision d = decide(rules, "api.example.com", c.port, c.path);
    if (c.want) {
      EXPECT_EQ(d, (Decision{hit_of(rules[0], "map_remote"), DecisionAction::MapRemote{*c.want}}));
    } else {
      EXPECT_EQ(d, (Decision{std::nullopt, DecisionAction::Pass{}}));
    }
  }
}

TEST(RewriteFor, FirstEnabledMatchingRuleWithItsConfig) {
  const std::vector<Rule> rules = {
      rule("off", "rewrite", "*", R"({"body":"x"})", false),
      rule("blk", "block", "*"),
      rule("other", "rewrite", "other.org", R"({"body":"y"})"),
      rule("bad", "rewrite", "example.com", R"({"body":1})"),
      rule("good", "rewrite", "*", R"({"body":"z"})"),
  };
  auto found = rewrite_for(rules, "example.com", "/p");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, rules[3]);
  EXPECT_EQ(found->second, RewriteConfig{});  // unreadable target: all-empty defaults

  auto other = rewrite_for(rules, "other.org", "/");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->first.id, "other");
  EXPECT_EQ(other->second.body, "y");

  EXPECT_FALSE(rewrite_for({}, "example.com", "/"));
}

TEST(Evaluate, FindsTheFirstRuleOfEveryKindInOnePass) {
  const std::vector<Rule> rules = {
      rule("net-off", "network", "*", R"({"close":true})", false),
      rule("bp-post", "breakpoint", "*", R"({"method":"POST"})"),
      rule("bp-res", "breakpoint", "*", R"({"stage":"response"})"),
      rule("local", "map_local", "example.com/*", "/tmp/files"),
      rule("bp-any", "breakpoint", "*"),
      rule("net", "network", "*", R"({"delayMs":5})"),
      rule("rw", "rewrite", "*", R"({"body":"z"})"),
      rule("local-2", "map_local", "*", "/tmp/other"),
      rule("rw-2", "rewrite", "*"),
  };
  const Evaluation got = evaluate(rules, "example.com", 80, "/a", "GET");
  EXPECT_EQ(got.decision,
            (Decision{hit_of(rules[3], "map_local"), DecisionAction::MapLocal{"/tmp/files"}}));
  EXPECT_EQ(got.map_local_pattern, "example.com/*");
  ASSERT_TRUE(got.rewrite && got.request_breakpoint && got.response_breakpoint && got.network);
  EXPECT_EQ(got.rewrite->first.id, "rw");
  EXPECT_EQ(got.rewrite->second.body, "z");
  EXPECT_EQ(got.request_breakpoint->first.id, "bp-any");
  EXPECT_EQ(got.response_breakpoint->first.id, "bp-res");
  EXPECT_EQ(got.breakpoint(rules::breakpoint::Stage::Response)->first.id, "bp-res");
  EXPECT_EQ(got.network->id, "net");

  const Evaluation none = evaluate({}, "example.com", 80, "/a", "GET");
  EXPECT_EQ(none.decision, (Decision{std::nullopt, DecisionAction::Pass{}}));
  EXPECT_TRUE(none.map_local_pattern.empty());
  EXPECT_FALSE(none.rewrite || none.request_breakpoint || none.response_breakpoint || none.network);
}

TEST(Hit, CopiesRuleFields) {
  const Rule r = rule("id1", "network", "*");
  EXPECT_EQ(hit(r, "throttled"), (RuleHit{"id1", "name-id1", "network", "throttled"}));
}

}  // namespace
}  // namespace brelvo::rules
