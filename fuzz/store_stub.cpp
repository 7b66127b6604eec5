// The two store calls that the HAR import and the SSE command make, which
// the targets never reach: the fuzz build leaves the store (and SQLite) out,
// and these stand in so that the import and parse sources link. Reaching
// one is a fault of the target, reported as a crash.
#include <cstdlib>
#include <span>
#include <string_view>

#include "store/store.h"

namespace brelvo::store {

Result<> Store::add_flows(std::span<const model::Flow>) { std::abort(); }

Result<model::FlowList> Store::flows(std::string_view) { std::abort(); }

}  // namespace brelvo::store
