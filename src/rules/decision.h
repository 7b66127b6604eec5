#pragma once
// The request-time rule evaluation: the decision and every other rule that
// bears on one request, found in one pass over the rule list. Every lookup
// tests each enabled rule of its kind, in list order,
// against the match text: the request's host immediately followed by its
// path and query ("api.example.com/items?page=2"). Rule kinds compare byte
// for byte; a rule of an unknown kind is never examined. All functions are
// pure, thread-safe and never fail.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "model/flow.h"
#include "model/records.h"
#include "rules/breakpoint_stage.h"
#include "rules/configs.h"
#include "rules/rule_patterns.h"

namespace brelvo::rules {

namespace action {
struct Pass {
  bool operator==(const Pass&) const = default;
};
struct Block {
  bool operator==(const Block&) const = default;
};
// Answer from a local file or directory: the rule's target, as stored.
struct MapLocal {
  std::string target;
  bool operator==(const MapLocal&) const = default;
};
// Forward to another server; the request keeps its own scheme.
struct MapRemote {
  std::string host;
  std::uint16_t port = 0;
  std::string path;  // request target: the URL's path (trailing "/" removed) + the request's path
  bool operator==(const MapRemote&) const = default;
};
struct Mock {
  MockConfig config;
  bool operator==(const Mock&) const = default;
};
struct ReplyFromFlow {
  ReplyFromFlowConfig config;
  bool operator==(const ReplyFromFlow&) const = default;
};
// Reset the client connection without an answer.
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
}  // namespace action

// What to do with a request. The alternatives stand in this order:
// Pass, Block, MapLocal, MapRemote, Mock, ReplyFromFlow, Disconnect.
struct DecisionAction
    : std::variant<action::Pass, action::Block, action::MapLocal, action::MapRemote, action::Mock,
                   action::ReplyFromFlow, action::Disconnect> {
  using Pass = action::Pass;
  using Block = action::Block;
  using MapLocal = action::MapLocal;
  using MapRemote = action::MapRemote;
  using Mock = action::Mock;
  using ReplyFromFlow = action::ReplyFromFlow;
  using Disconnect = action::Disconnect;
  using variant::variant;
};

struct Decision {
  // Present for every action except a Pass that no allow rule matched.
  std::optional<model::RuleHit> hit;
  DecisionAction action;
  bool operator==(const Decision&) const = default;
};

// The match text of a request: host (no port) followed directly by path.
std::string match_text(std::string_view host, std::string_view path);

// A hit recording that `rule` acted, with `action` as the action word.
model::RuleHit hit(const model::Rule& rule, std::string_view action);

// A rule that applies, copied, with its configuration.
template <class Config>
using RuleWith = std::pair<model::Rule, Config>;

// Everything the rules say about one request. Rules are copied, so the
// record outlives the list it was evaluated from.
struct Evaluation {
  Decision decision;
  // The pattern of the map_local rule that decided; empty for other actions.
  std::string map_local_pattern;
  // The first matching rule of kind "rewrite", with its configuration
  // (all-empty when the target does not read).
  std::optional<RuleWith<RewriteConfig>> rewrite;
  // The first matching breakpoint rule that covers the request at each
  // stage (see rules::breakpoint::covers), with its configuration.
  std::optional<RuleWith<BreakpointConfig>> request_breakpoint;
  std::optional<RuleWith<BreakpointConfig>> response_breakpoint;
  // The first matching rule of kind "network"; reading its target is the
  // proxy's business.
  std::optional<model::Rule> network;

  // The breakpoint of `stage` (Request or Response).
  const std::optional<RuleWith<BreakpointConfig>>& breakpoint(
      rules::breakpoint::Stage stage) const {
    return stage == rules::breakpoint::Stage::Response ? response_breakpoint : request_breakpoint;
  }
};

// Evaluates the rules for the request `method` `host`/`path` (the path with
// its query) in one pass over the list. The decision: first that applies
// wins: allow (remembered; only skips blocking), block, map_local, mock
// (disconnect flag -> Disconnect), reply_from_flow, map_remote (targets that
// are not absolute http/https/ws/wss URLs with a host are passed over), else
// Pass with the allow hit if any. `port` is only the fallback port of a
// map-remote target; `method` only picks breakpoints. `patterns`, when
// given, must be the RulePatterns of `rules` (made from this very list);
// it answers the same as the pattern cache, without a lookup per rule.
Evaluation evaluate(std::span<const model::Rule> rules, std::string_view host, std::uint16_t port,
                    std::string_view path, std::string_view method,
                    const RulePatterns* patterns = nullptr);

// The decision of evaluate() alone.
Decision decide(std::span<const model::Rule> rules, std::string_view host, std::uint16_t port,
                std::string_view path);

// The rewrite rule of evaluate() alone.
std::optional<RuleWith<RewriteConfig>> rewrite_for(std::span<const model::Rule> rules,
                                                   std::string_view host, std::string_view path);

}  // namespace brelvo::rules
