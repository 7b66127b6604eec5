#include "rules/decision.h"

#include "platform/url/url.h"
#include "rules/pattern.h"

namespace brelvo::rules {
namespace {

// The first enabled rule of `kind` whose pattern matches `text`.
const model::Rule* first_match(std::span<const model::Rule> rules, std::string_view kind,
                               std::string_view text) {
  for (const model::Rule& rule : rules)
    if (rule.enabled && rule.kind == kind && matches(rule.pattern, text)) return &rule;
  return nullptr;
}

// The map-remote action for one target, or nothing when the target is not an
// absolute URL of a web scheme with a host (such a rule is passed over).
std::optional<action::MapRemote> map_remote_target(std::string_view target,
                                                   std::uint16_t request_port,
                                                   std::string_view request_path) {
  auto parsed = url::parse(target);
  if (!parsed) return std::nullopt;
  const url::Url& u = parsed.value();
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

Decision decide(std::span<const model::Rule> rules, std::string_view host, std::uint16_t port,
                std::string_view path) {
  if (rules.empty()) return Decision{std::nullopt, DecisionAction::Pass{}};
  const std::string text = match_text(host, path);

  const model::Rule* allow = first_match(rules, "allow", text);
  if (!allow) {
    if (const model::Rule* r = first_match(rules, "block", text))
      return {hit(*r, "blocked"), DecisionAction::Block{}};
  }
  if (const model::Rule* r = first_match(rules, "map_local", text))
    return {hit(*r, "map_local"), DecisionAction::MapLocal{r->target}};
  if (const model::Rule* r = first_match(rules, "mock", text)) {
    MockConfig config = mock_config_or_default(r->target);
    if (config.disconnect) return {hit(*r, "disconnect"), DecisionAction::Disconnect{}};
    return {hit(*r, "mock"), DecisionAction::Mock{std::move(config)}};
  }
  if (const model::Rule* r = first_match(rules, "reply_from_flow", text))
    return {hit(*r, "reply_from_flow"),
            DecisionAction::ReplyFromFlow{reply_from_flow_config_or_default(r->target)}};
  for (const model::Rule& rule : rules) {
    if (!rule.enabled || rule.kind != "map_remote" || !matches(rule.pattern, text)) continue;
    if (auto target = map_remote_target(rule.target, port, path))
      return {hit(rule, "map_remote"), DecisionAction::MapRemote{std::move(*target)}};
  }
  if (allow) return {hit(*allow, "allowed"), DecisionAction::Pass{}};
  return {std::nullopt, DecisionAction::Pass{}};
}

std::optional<std::pair<model::Rule, RewriteConfig>> rewrite_for(std::span<const model::Rule> rules,
                                                                 std::string_view host,
                                                                 std::string_view path) {
  const model::Rule* r = first_match(rules, "rewrite", match_text(host, path));
  if (!r) return std::nullopt;
  return std::make_pair(*r, rewrite_config_or_default(r->target));
}

}  // namespace brelvo::rules
