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

namespace brelvo::breakpoint {

// The first rule, in list order, that is enabled, has kind "breakpoint",
// whose pattern matches `host` followed directly by `path` (path with its
// query), whose configured stage is Both or `stage`, and whose configured
// method is absent, blank, "*" (both after trimming white space) or equal
// to `method` ignoring ASCII case. Returned with its configuration (the
// defaults, stage Both and no method, when the target does not read), or
// nothing. `stage` is Request or Response. Never fails.
std::optional<std::pair<model::Rule, rules::BreakpointConfig>> config_for(
    std::span<const model::Rule> rules, std::string_view host, std::string_view path,
    std::string_view method, Stage stage);

}  // namespace brelvo::breakpoint
