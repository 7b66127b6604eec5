#include "store/sqlite_util.h"

#include <sqlite3.h>

#include <utility>

namespace brelvo::store::sql {

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error{error_text(db)};
  }
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes before returning.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return Error{error_text(db_)};
  return {};
}

Result<> Statement::bind_text_in_place(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK)
    return Error{error_text(db_)};
  return {};
}

Result<> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Error{error_text(db_)};
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error{error_text(db_)};
}

Result<> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return Error{row.error()};
    if (!row.value()) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::string_view> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!text) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

Result<> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : error_text(db);
  sqlite3_free(message);
  return Error{std::move(text)};
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  if (auto begun = exec(db, "BEGIN DEFERRED"); !begun) return Error{begun.error()};
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

Result<> Transaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (!db) return {};
  auto committed = exec(db, "COMMIT");
  if (!committed && !sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK");
  return committed;
}

void Transaction::rollback() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (db) (void)exec(db, "ROLLBACK");
}

std::string invalid_column_text(int type, int column, std::string_view name) {
  const char* type_name = "Null";
  switch (type) {
    case SQLITE_INTEGER:
      type_name = "Integer";
      break;
    case SQLITE_FLOAT:
      type_name = "Real";
      break;
    case SQLITE_TEXT:
      type_name = "Text";
      break;
    case SQLITE_BLOB:
      type_name = "Blob";
      break;
    default:
      break;
  }
  return "Invalid column type " + std::string(type_name) + " at index: " + std::to_string(column) +
         ", name: " + std::string(name);
}

}  // namespace brelvo::store::sql
