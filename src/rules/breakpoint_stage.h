#pragma once
// Where a breakpoint applies: before the request goes upstream, before the
// response goes back to the client, or (in a rule's configuration only) both.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/result.h"

namespace brelvo::breakpoint {

enum class Stage : std::uint8_t { Request, Response, Both };

// "request", "response" or "both".
std::string_view stage_name(Stage stage);

// Reads exactly "request", "response" or "both" (case-sensitive), or the
// single-key object form of the same names whose value is null
// ({"both": null}). Anything else fails with the text
// "unknown variant `{}`, expected one of `request`, `response`, `both`"
// (or "invalid type: expected a stage string" for other JSON types).
Result<Stage> stage_from_json(const nlohmann::json& value);

}  // namespace brelvo::breakpoint
