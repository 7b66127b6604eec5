#include "rules/breakpoint_lookup.h"

#include <string>

#include "platform/unicode.h"
#include "rules/pattern.h"

namespace brelvo::breakpoint {
namespace {

bool stage_fits(Stage configured, Stage asked) {
  return configured == Stage::Both || configured == asked;
}

// The configured method is trimmed; the request's is compared as it came.
bool method_fits(const std::optional<std::string>& configured, std::string_view method) {
  if (!configured) return true;
  const std::string_view wanted = platform::trim_unicode_whitespace(*configured);
  return wanted.empty() || wanted == "*" || platform::ascii_iequals(wanted, method);
}

}  // namespace

std::optional<std::pair<model::Rule, rules::BreakpointConfig>> config_for(
    std::span<const model::Rule> rules, std::string_view host, std::string_view path,
    std::string_view method, Stage stage) {
  std::string key;
  key.reserve(host.size() + path.size());
  key.append(host).append(path);
  for (const model::Rule& rule : rules) {
    if (!rule.enabled || rule.kind != "breakpoint" || !rules::matches(rule.pattern, key)) continue;
    rules::BreakpointConfig config = rules::breakpoint_config_or_default(rule.target);
    if (!stage_fits(config.stage, stage) || !method_fits(config.method, method)) continue;
    return std::make_pair(rule, std::move(config));
  }
  return std::nullopt;
}

}  // namespace brelvo::breakpoint
