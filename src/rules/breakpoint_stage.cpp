#include "rules/breakpoint_stage.h"

namespace brelvo::rules::breakpoint {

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

}  // namespace brelvo::rules::breakpoint
