// The parsed rules kept between requests: the proxy asks for the rules once
// per request, and most requests find them unchanged.
#include <sqlite3.h>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {

Result<std::shared_ptr<const std::vector<model::Rule>>> Store::cached_rules() {
  // While the connection is busy (a commit of flows, a listing) the rules
  // read last are the answer, as if this call had come just before the busy
  // one: our own rule writes drop them first, under the connection.
  std::unique_lock lock(connection_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (auto last = internals_->rules.last()) return last;
    lock.lock();
  }
  Internals& cache = *internals_;
  // Changes made through other connections (another process, a second Store
  // on the same file) show in data_version; ours drop the copy.
  auto version = cache.data_version();
  if (version)
    if (auto kept = cache.rules.at(*version)) return kept;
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
  if (complete && version) cache.rules.put(shared, *version);
  return shared;
}

}  // namespace brelvo::store
