#include "rules/decision.h"

#include "platform/url/url.h"
#include "rules/breakpoint_lookup.h"
#include "rules/pattern.h"

namespace brelvo::rules {
namespace {

// The rule kinds a request is evaluated against.
enum class Kind {
  Allow,
  Block,
  MapLocal,
  Mock,
  ReplyFromFlow,
  MapRemote,
  Rewrite,
  Breakpoint,
  Network,
  Other
};

Kind kind_of(std::string_view kind) {
  if (kind == "allow") return Kind::Allow;
  if (kind == "block") return Kind::Block;
  if (kind == "map_local") return Kind::MapLocal;
  if (kind == "mock") return Kind::Mock;
  if (kind == "reply_from_flow") return Kind::ReplyFromFlow;
  if (kind == "map_remote") return Kind::MapRemote;
  if (kind == "rewrite") return Kind::Rewrite;
  if (kind == "breakpoint") return Kind::Breakpoint;
  if (kind == "network") return Kind::Network;
  return Kind::Other;
}

// The map-remote action for one target, or nothing when the target is not an
// absolute URL of a web scheme with a host (such a rule is passed over).
std::optional<action::MapRemote> map_remote_target(std::string_view target,
                                                   std::uint16_t request_port,
                                                   std::string_view request_path) {
  auto parsed = platform::url::parse(target);
  if (!parsed) return std::nullopt;
  const platform::url::Url& u = parsed.value();
  // "localhost:3000" parses with the scheme "localhost"; only targets that
  // name a server we can forward to are taken.
  if (u.scheme != "http" && u.scheme != "https" && u.scheme != "ws" && u.scheme != "wss")
    return std::nullopt;
  if (!u.host || u.host->empty()) return std::nullopt;
  action::MapRemote out;
  out.host = *u.host;
  out.port = u.port_or_known_default().value_or(request_port);
  std::string_view base = u.path;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  out.path.reserve(base.size() + request_path.size());
  out.path.append(base).append(request_path);
  return out;
}

}  // namespace

std::string match_text(std::string_view host, std::string_view path) {
  std::string text;
  text.reserve(host.size() + path.size());
  text.append(host).append(path);
  return text;
}

model::RuleHit hit(const model::Rule& rule, std::string_view action) {
  return model::RuleHit{rule.id, rule.name, rule.kind, std::string(action)};
}

Evaluation evaluate(std::span<const model::Rule> rules, std::string_view host, std::uint16_t port,
                    std::string_view path, std::string_view method, const RulePatterns* patterns) {
  Evaluation out;
  if (rules.empty()) return out;
  if (patterns && patterns->size() != rules.size()) patterns = nullptr;  // not this list's
  const std::string text = match_text(host, path);

  // The first matching rule of each kind; a kind already found is not
  // matched again.
  const model::Rule* allow = nullptr;
  const model::Rule* block = nullptr;
  const model::Rule* map_local = nullptr;
  const model::Rule* mock = nullptr;
  const model::Rule* reply = nullptr;
  const model::Rule* remote_rule = nullptr;
  const model::Rule* rewrite = nullptr;
  const model::Rule* network = nullptr;
  std::optional<action::MapRemote> remote;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const model::Rule& rule = rules[index];
    if (!rule.enabled) continue;
    const Kind kind = kind_of(rule.kind);
    const model::Rule** first = nullptr;
    switch (kind) {
      case Kind::Allow:
        first = &allow;
        break;
      case Kind::Block:
        first = &block;
        break;
      case Kind::MapLocal:
        first = &map_local;
        break;
      case Kind::Mock:
        first = &mock;
        break;
      case Kind::ReplyFromFlow:
        first = &reply;
        break;
      case Kind::Rewrite:
        first = &rewrite;
        break;
      case Kind::Network:
        first = &network;
        break;
      case Kind::MapRemote:
        if (remote) continue;
        break;
      case Kind::Breakpoint:
        if (out.request_breakpoint && out.response_breakpoint) continue;
        break;
      case Kind::Other:
        continue;
    }
    if (first && *first) continue;
    const re2::RE2* compiled = patterns ? patterns->at(index) : nullptr;
    if (compiled ? !matches_compiled(*compiled, text) : !matches(rule.pattern, text)) continue;
    if (first) {
      *first = &rule;
    } else if (kind == Kind::MapRemote) {
      remote = map_remote_target(rule.target, port, path);
      if (remote) remote_rule = &rule;
    } else {
      BreakpointConfig config = breakpoint_config_or_default(rule.target);
      if (!out.request_breakpoint &&
          rules::breakpoint::covers(config, method, rules::breakpoint::Stage::Request))
        out.request_breakpoint.emplace(rule, config);
      if (!out.response_breakpoint &&
          rules::breakpoint::covers(config, method, rules::breakpoint::Stage::Response))
        out.response_breakpoint.emplace(rule, std::move(config));
    }
  }
  if (rewrite) out.rewrite.emplace(*rewrite, rewrite_config_or_default(rewrite->target));
  if (network) out.network = *network;

  Decision& decision = out.decision;
  if (!allow && block) {
    decision = {hit(*block, "blocked"), DecisionAction::Block{}};
  } else if (map_local) {
    decision = {hit(*map_local, "map_local"), DecisionAction::MapLocal{map_local->target}};
    out.map_local_pattern = map_local->pattern;
  } else if (mock) {
    MockConfig config = mock_config_or_default(mock->target);
    if (config.disconnect) {
      decision = {hit(*mock, "disconnect"), DecisionAction::Disconnect{}};
    } else {
      decision = {hit(*mock, "mock"), DecisionAction::Mock{std::move(config)}};
    }
  } else if (reply) {
    decision = {hit(*reply, "reply_from_flow"),
                DecisionAction::ReplyFromFlow{reply_from_flow_config_or_default(reply->target)}};
  } else if (remote) {
    decision = {hit(*remote_rule, "map_remote"), DecisionAction::MapRemote{std::move(*remote)}};
  } else if (allow) {
    decision = {hit(*allow, "allowed"), DecisionAction::Pass{}};
  }
  return out;
}

Decision decide(std::span<const model::Rule> rules, std::string_view host, std::uint16_t port,
                std::string_view path) {
  return evaluate(rules, host, port, path, {}).decision;
}

std::optional<RuleWith<RewriteConfig>> rewrite_for(std::span<const model::Rule> rules,
                                                   std::string_view host, std::string_view path) {
  return evaluate(rules, host, 0, path, {}).rewrite;
}

}  // namespace brelvo::rules
