#include "model/flow.h"

namespace brelvo::model {

std::string default_origin() { return "live"; }
std::string default_encoding() { return "text"; }

}  // namespace brelvo::model
