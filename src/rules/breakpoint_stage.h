#pragma once
// Where a breakpoint applies: before the request goes upstream, before the
// response goes back to the client, or (in a rule's configuration only) both.
// The type is the one the breakpoint rule's configuration is read into.
#include <string_view>

#include "rules/configs.h"

namespace brelvo::rules::breakpoint {

using Stage = rules::Stage;

// "request", "response" or "both".
std::string_view stage_name(Stage stage);

}  // namespace brelvo::rules::breakpoint
