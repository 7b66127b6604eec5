#pragma once
// Thin helpers over the SQLite C API used by the store. Every failure is
// SQLite's own error text for the connection, unchanged. None of these
// helpers locks anything: the caller holds the store's connection mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brelvo::store::sql {

// The connection's current error text (sqlite3_errmsg).
std::string error_text(sqlite3* db);

// One prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  // Prepares the single statement `sql`; fails with SQLite's text.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter ?index (1-based). The text is copied by SQLite.
  Result<> bind_text(int index, std::string_view text);
  // As bind_text, but SQLite reads the bytes where they are (no copy, for
  // large texts): they must stay unchanged until the statement is reset.
  Result<> bind_text_in_place(int index, std::string_view text);
  Result<> bind_int64(int index, std::int64_t value);

  // Advances to the next row: true on a row, false when done, an error
  // text when the step fails.
  Result<bool> step();
  // Runs a statement that returns no rows (steps until done).
  Result<> run();
  // Makes the statement ready to run again: ends any stepping and clears
  // the bound parameters.
  void reset();

  // Column readers for the current row.
  std::int64_t column_int64(int column) const;
  // The column's bytes when its stored type is TEXT; none for any other
  // type (NULL, INTEGER, REAL, BLOB).
  std::optional<std::string_view> column_text(int column) const;
  int column_type(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a batch of statements without parameters (sqlite3_exec); stops at the
// first failing statement and returns its text.
Result<> exec(sqlite3* db, const char* sql);

// A "BEGIN DEFERRED" ... "COMMIT" transaction that rolls back unless
// committed. commit() issues "ROLLBACK" as well when the commit failed and
// the connection is still inside the transaction.
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<> commit();
  // Rolls back now; later calls and the destructor do nothing.
  void rollback();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed or rolled back
};

// The text of a column that is not of the expected type, for operations that
// report an unreadable row instead of skipping it.
std::string invalid_column_text(int type, int column, std::string_view name);

}  // namespace brelvo::store::sql
