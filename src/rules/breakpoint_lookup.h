#pragma once
// Which breakpoint rule covers a message: the lookup the proxy runs before
// forwarding a request (stage request) and after reading a whole response
// (stage response). Pure; any thread.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "model/records.h"
#include "rules/breakpoint_stage.h"
#include "rules/configs.h"

namespace brelvo::rules::breakpoint {

// Whether a breakpoint rule configured as `config` covers a request of
// `method` at `stage` (Request or Response): its configured stage is Both or
// `stage`, and its configured method is absent, blank, "*" (both after
// trimming white space) or equal to `method` ignoring ASCII case.
bool covers(const rules::BreakpointConfig& config, std::string_view method, Stage stage);

// The first rule, in list order, that is enabled, has kind "breakpoint",
// whose pattern matches `host` followed directly by `path` (path with its
// query) and that covers `method` at `stage`. Returned with its
// configuration (the defaults, stage Both and no method, when the target
// does not read), or nothing. The breakpoints of rules::evaluate(). Never
// fails.
std::optional<std::pair<model::Rule, rules::BreakpointConfig>> config_for(
    std::span<const model::Rule> rules, std::string_view host, std::string_view path,
    std::string_view method, Stage stage);

}  // namespace brelvo::rules::breakpoint
