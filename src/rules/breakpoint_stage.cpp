#include "rules/breakpoint_stage.h"

#include <string>

#include <nlohmann/json.hpp>

namespace brelvo::breakpoint {
namespace {

Result<Stage> stage_from_name(const std::string& name) {
  if (name == "request") return Stage::Request;
  if (name == "response") return Stage::Response;
  if (name == "both") return Stage::Both;
  return Error{"unknown variant `" + name + "`, expected one of `request`, `response`, `both`"};
}

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Request:
      return "request";
    case Stage::Response:
      return "response";
    case Stage::Both:
      break;
  }
  return "both";
}

Result<Stage> stage_from_json(const nlohmann::json& value) {
  if (value.is_string()) return stage_from_name(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return stage_from_name(value.begin().key());
  return Error{"invalid type: expected a stage string"};
}

}  // namespace brelvo::breakpoint
