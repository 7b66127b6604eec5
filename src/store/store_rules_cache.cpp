// The parsed rules kept between requests: the proxy asks for the rules once
// per request, and most requests find them unchanged.
#include <sqlite3.h>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {

Result<std::shared_ptr<const std::vector<model::Rule>>> Store::cached_rules() {
  Internals& cache = *internals_;
  // While the connection is busy (a commit of flows, a listing), the copy
  // answers as long as no rule was written through this store since it was
  // read: the answer is then the one a call just before the busy one would
  // have had. After a rule write the call waits for the connection and reads
  // again, so a rule saved or deleted here applies to the very next request.
  std::unique_lock lock(connection_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (auto kept = cache.rules.at_generation(cache.rules.generation())) return kept;
    lock.lock();
  }
  // Under the connection no rule write of ours is under way; changes made
  // through other connections (another process, a second Store on the same
  // file) show in data_version.
  const std::uint64_t generation = cache.rules.generation();
  auto version = cache.data_version();
  if (version)
    if (auto kept = cache.rules.at(*version, generation)) return kept;
  cache.rules.clear();

  auto stmt = cache.statements.get("SELECT data FROM rules");
  if (!stmt) return Error{stmt.error()};
  auto rules = std::make_shared<std::vector<model::Rule>>();
  bool complete = true;
  for (;;) {
    auto next = (*stmt)->step();
    if (!next) complete = false;
    if (!next || !next.value()) break;  // a failing step ends the list
    auto text = (*stmt)->column_text(0);
    if (!text) continue;
    auto rule = model::Rule::deserialize(*text);
    if (rule) rules->push_back(std::move(rule).value());
  }
  std::shared_ptr<const std::vector<model::Rule>> shared = std::move(rules);
  if (complete && version) cache.rules.put(shared, *version, generation);
  return shared;
}

}  // namespace brelvo::store
