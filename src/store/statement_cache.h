#pragma once
// Prepared statements kept for reuse on the store's one connection. The
// caller holds the store's connection mutex for as long as it uses the cache
// or a statement taken from it.
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "store/sqlite_util.h"

namespace brelvo::store::sql {

class StatementCache {
 public:
  // A statement borrowed from the cache; reset (stepping ended, parameters
  // cleared) when the lease ends, so that no read or write stays open.
  class Lease {
   public:
    explicit Lease(Statement* statement) : statement_(statement) {}
    Lease(Lease&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (statement_) statement_->reset();
    }
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

   private:
    Statement* statement_;
  };

  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The prepared statement for `sql`, prepared on first use. A failure to
  // prepare is SQLite's text, exactly as Statement::prepare gives it, and
  // nothing is kept. One lease per statement text at a time.
  Result<Lease> get(std::string_view sql);

  // Finalizes every kept statement (before the connection closes).
  void clear() { statements_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  sqlite3* db_;
  std::unordered_map<std::string, Statement, Hash, std::equal_to<>> statements_;
};

}  // namespace brelvo::store::sql
