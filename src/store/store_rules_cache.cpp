// The parsed rules kept between requests: the proxy asks for the rules once
// per request, and most requests find them unchanged.
#include <sqlite3.h>

#include "store/sqlite_util.h"
#include "store/store.h"

namespace brelvo::store {

Result<std::shared_ptr<const std::vector<model::Rule>>> Store::cached_rules() {
  std::lock_guard lock(connection_mutex_);
  // Changes made through other connections (another process, a second Store
  // on the same file) show in data_version; our own show in the generation.
  auto version_stmt = sql::Statement::prepare(db_, "PRAGMA data_version");
  if (!version_stmt) return Error{version_stmt.error()};
  auto row = version_stmt->step();
  if (!row) return Error{row.error()};
  const std::int64_t data_version = row.value() ? version_stmt->column_int64(0) : -1;
  if (cached_rules_ && cached_rules_generation_ == rules_generation_ &&
      cached_rules_data_version_ == data_version)
    return cached_rules_;

  auto stmt = sql::Statement::prepare(db_, "SELECT data FROM rules");
  if (!stmt) return Error{stmt.error()};
  auto rules = std::make_shared<std::vector<model::Rule>>();
  for (;;) {
    auto next = stmt->step();
    if (!next || !next.value()) break;  // a failing step ends the list, as rules() does
    auto text = stmt->column_text(0);
    if (!text) continue;
    auto rule = model::Rule::deserialize(*text);
    if (rule) rules->push_back(std::move(rule).value());
  }
  cached_rules_ = std::move(rules);
  cached_rules_generation_ = rules_generation_;
  cached_rules_data_version_ = data_version;
  return cached_rules_;
}

}  // namespace brelvo::store
