#include "store/statement_cache.h"

namespace brelvo::store::sql {

Result<StatementCache::Lease> StatementCache::get(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return Lease(&it->second);
  auto prepared = Statement::prepare(db_, sql);
  if (!prepared) return Error{prepared.error()};
  auto [it, inserted] = statements_.emplace(std::string(sql), std::move(prepared).value());
  return Lease(&it->second);
}

}  // namespace brelvo::store::sql
