// TEMPORARY until the model's writer lands on main.
#include "model/flow.h"
namespace brelvo::model {
void serialize_optional_status(std::string& out, std::optional<std::uint16_t> status) {
  out += "\"status\":";
  out += status ? std::to_string(*status) : "null";
}
}  // namespace brelvo::model
