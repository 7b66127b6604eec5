#include "rules/breakpoint_lookup.h"

#include "platform/unicode.h"
#include "rules/decision.h"

namespace brelvo::rules::breakpoint {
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

bool covers(const rules::BreakpointConfig& config, std::string_view method, Stage stage) {
  return stage_fits(config.stage, stage) && method_fits(config.method, method);
}

std::optional<std::pair<model::Rule, rules::BreakpointConfig>> config_for(
    std::span<const model::Rule> rules, std::string_view host, std::string_view path,
    std::string_view method, Stage stage) {
  return rules::evaluate(rules, host, 0, path, method).breakpoint(stage);
}

}  // namespace brelvo::rules::breakpoint
