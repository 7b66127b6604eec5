// Flows: storing, listing through a filter query, fetching, deleting,
// annotating and the streamed export walk.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "filter/filter.h"
#include "platform/unicode.h"
#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {
namespace {

constexpr std::size_t kIdsPerStatement = 500;
constexpr std::int64_t kExportPageRows = 500;

std::string not_found(std::string_view id) { return "flow " + std::string(id) + " not found"; }

std::string invalid_query_text(const filter::ParsedQuery& parsed) {
  std::string text = "Invalid query: ";
  for (std::size_t i = 0; i < parsed.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += '"' + parsed.errors[i].token + "\": " + parsed.errors[i].message;
  }
  return text;
}

// Reads the stored JSON of one flow by id: none when no row has the id;
// SQLite's text, an unreadable column or the reader's text as errors.
Result<std::optional<model::Flow>> read_flow(sql::StatementCache& statements, std::string_view id) {
  auto lease = statements.get("SELECT data FROM flows WHERE id=?1");
  if (!lease) return Error{lease.error()};
  sql::Statement& stmt = **lease;
  if (auto bound = stmt.bind_text(1, id); !bound) return Error{bound.error()};
  auto row = stmt.step();
  if (!row) return Error{row.error()};
  if (!row.value()) return std::optional<model::Flow>();
  auto text = stmt.column_text(0);
  if (!text) return Error{sql::invalid_column_text(stmt.column_type(0), 0, "data")};
  auto flow = model::Flow::deserialize(*text);
  if (!flow) return Error{flow.error()};
  return std::optional<model::Flow>(std::move(flow).value());
}

// The row of a flow: its id, compact JSON and start. The JSON buffer is
// sized for the bodies and headers up front, so large bodies are not copied
// again while it grows.
GroupCommit::Row flow_row(const model::Flow& flow) {
  GroupCommit::Row row;
  row.id = flow.id;
  row.json.reserve(Store::flow_room_bytes(flow));
  flow.serialize(row.json);
  row.started = flow.started_at;
  return row;
}

}  // namespace

std::size_t Store::flow_room_bytes(const model::Flow& flow) {
  std::size_t estimate = 512 + flow.request_body.size() + flow.response_body.size() +
                         flow.request_body_base64.size() + flow.response_body_base64.size();
  for (const auto& [name, value] : flow.request_headers) estimate += name.size() + value.size() + 8;
  for (const auto& [name, value] : flow.response_headers)
    estimate += name.size() + value.size() + 8;
  return estimate;
}

Result<> Store::add_flow(const model::Flow& flow) {
  return internals_->writer.write(flow_row(flow));
}

bool Store::reserve_flow_room(std::size_t bytes, std::function<void()> granted) {
  return internals_->writer.reserve(bytes, std::move(granted));
}

void Store::add_flow_async(const model::Flow& flow, std::function<void(Result<>)> done,
                           std::size_t reserved) {
  internals_->writer.submit(flow_row(flow), std::move(done), reserved);
}

std::size_t Store::flow_budget_bytes() const { return internals_->writer.budget_bytes(); }

std::size_t Store::flow_backlog_bytes() const { return internals_->writer.backlog_bytes(); }
std::size_t Store::flow_backlog_flows() const { return internals_->writer.backlog_rows(); }

void Store::wait_for_flow_writes() { internals_->writer.wait_idle(); }

bool Store::drain_flow_writes(std::chrono::steady_clock::time_point deadline) {
  return internals_->writer.wait_drained_until(deadline);
}

std::optional<std::uint64_t> Store::when_flow_backlog_at_most(std::size_t max_bytes,
                                                              std::size_t max_flows,
                                                              std::function<void()> wake) {
  return internals_->writer.when_backlog_at_most(max_bytes, max_flows, std::move(wake));
}

void Store::forget_flow_backlog_wait(std::uint64_t wait) { internals_->writer.forget_wait(wait); }

Result<model::FlowList> Store::flows(std::string_view query) {
  std::lock_guard lock(connection_mutex_);
  auto lease = internals_->statements.get(
      "SELECT rowid, data FROM flows ORDER BY started DESC, rowid DESC LIMIT 2000");
  if (!lease) return Error{lease.error()};
  sql::Statement* stmt = &**lease;

  model::FlowList list;
  for (;;) {
    auto row = stmt->step();
    if (!row || !row.value()) break;  // a failing step ends the rows here
    if (stmt->column_type(0) != SQLITE_INTEGER) continue;
    auto text = stmt->column_text(1);
    if (!text) continue;
    auto flow = model::Flow::deserialize(*text);
    if (!flow) continue;
    flow->seq = stmt->column_int64(0);
    list.flows.push_back(std::move(flow).value());
  }

  filter::ParsedQuery parsed = filter::parse_query(query);
  if (!parsed.terms.empty())
    std::erase_if(list.flows,
                  [&](const model::Flow& flow) { return !filter::matches_all(parsed, flow); });
  list.errors.reserve(parsed.errors.size());
  for (auto& error : parsed.errors)
    list.errors.emplace_back(std::move(error.token), std::move(error.message));
  return list;
}

std::vector<model::Flow> Store::flow_summaries(std::vector<model::Flow> flows) {
  for (model::Flow& flow : flows) {
    flow.request_body.clear();
    flow.response_body.clear();
    flow.request_body_base64.clear();
    flow.response_body_base64.clear();
  }
  return flows;
}

Result<std::optional<model::Flow>> Store::flow_by_id(std::string_view id) {
  std::lock_guard lock(connection_mutex_);
  return read_flow(internals_->statements, id);
}

Result<std::int64_t> Store::flow_count() {
  std::lock_guard lock(connection_mutex_);
  auto lease = internals_->statements.get("SELECT COUNT(*) FROM flows");
  if (!lease) return Error{lease.error()};
  sql::Statement* stmt = &**lease;
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  if (!row.value()) return Error{"Query returned no rows"};
  return stmt->column_int64(0);
}

Result<std::vector<model::Flow>> Store::flows_by_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<model::Flow>();
  std::lock_guard lock(connection_mutex_);
  std::unordered_map<std::string, model::Flow> found;

  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    std::string sql = "SELECT id, data FROM flows WHERE id IN (";
    for (std::size_t k = 1; k <= count; ++k) {
      if (k > 1) sql += ',';
      sql += '?' + std::to_string(k);
    }
    sql += ')';
    auto stmt = sql::Statement::prepare(db_, sql);
    if (!stmt) return Error{stmt.error()};
    for (std::size_t k = 0; k < count; ++k)
      if (auto b = stmt->bind_text(static_cast<int>(k + 1), ids[start + k]); !b)
        return Error{b.error()};
    for (;;) {
      auto row = stmt->step();
      if (!row || !row.value()) break;  // a failing step ends this chunk's rows
      auto id = stmt->column_text(0);
      auto text = stmt->column_text(1);
      if (!id || !text) continue;
      auto flow = model::Flow::deserialize(*text);
      if (!flow) continue;
      found.insert_or_assign(std::string(*id), std::move(flow).value());
    }
  }

  std::vector<model::Flow> result;
  result.reserve(ids.size());
  for (const std::string& id : ids)
    if (auto it = found.find(id); it != found.end()) result.push_back(it->second);
  return result;
}

Result<> Store::delete_flow(std::string_view id) {
  std::lock_guard lock(connection_mutex_);
  internals_->summaries.clear();
  auto tx = sql::Transaction::begin(db_);
  if (!tx) return Error{tx.error()};
  for (const char* statement :
       {"DELETE FROM websocket_messages WHERE flow_id=?1", "DELETE FROM flows WHERE id=?1"}) {
    auto stmt = sql::Statement::prepare(db_, statement);
    if (!stmt) return Error{stmt.error()};
    if (auto b = stmt->bind_text(1, id); !b) return b;
    if (auto ran = stmt->run(); !ran) return ran;
  }
  if (sqlite3_changes(db_) == 0) return Error{not_found(id)};  // rolls back the messages too
  return tx->commit();
}

Result<> Store::set_flow_meta(std::string_view id, const std::optional<std::string>& flag,
                              std::string_view comment) {
  std::lock_guard lock(connection_mutex_);
  internals_->summaries.clear();
  auto stored = read_flow(internals_->statements, id);
  if (!stored) return Error{stored.error()};
  if (!stored.value()) return Error{not_found(id)};
  model::Flow& flow = *stored.value();
  flow.flag = flag;
  flow.comment = std::string(platform::trim_unicode_whitespace(comment));

  std::string json;
  json.reserve(128);
  flow.serialize(json);
  auto stmt = sql::Statement::prepare(db_, "UPDATE flows SET data=?2 WHERE id=?1");
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, id); !b) return b;
  if (auto b = stmt->bind_text(2, json); !b) return b;
  return stmt->run();
}

Result<> Store::check_export_query(std::string_view query) {
  filter::ParsedQuery parsed = filter::parse_query(query);
  if (!parsed.errors.empty()) return Error{invalid_query_text(parsed)};
  return {};
}

Result<std::uint64_t> Store::export_foreach(std::string_view query, const FlowCallback& callback) {
  return export_foreach(filter::parse_query(query), callback);
}

Result<std::uint64_t> Store::export_foreach(const filter::ParsedQuery& query,
                                            const FlowCallback& callback) {
  if (!query.errors.empty()) return Error{invalid_query_text(query)};
  std::lock_guard lock(connection_mutex_);
  std::int64_t offset = 0;
  std::uint64_t total = 0;
  for (;;) {
    auto lease = internals_->statements.get(
        "SELECT data FROM flows ORDER BY started DESC, rowid DESC LIMIT ?1 OFFSET ?2");
    if (!lease) return Error{lease.error()};
    sql::Statement* stmt = &**lease;
    if (auto b = stmt->bind_int64(1, kExportPageRows); !b) return Error{b.error()};
    if (auto b = stmt->bind_int64(2, offset); !b) return Error{b.error()};

    std::int64_t rows = 0;
    std::vector<model::Flow> kept;
    for (;;) {
      auto row = stmt->step();
      if (!row) return Error{row.error()};
      if (!row.value()) break;
      auto text = stmt->column_text(0);
      if (!text) return Error{sql::invalid_column_text(stmt->column_type(0), 0, "data")};
      auto flow = model::Flow::deserialize(*text);
      if (!flow) return Error{flow.error()};
      ++rows;
      if (filter::matches_all(query, flow.value())) kept.push_back(std::move(flow).value());
    }
    for (const model::Flow& flow : kept)
      if (auto handed = callback(flow); !handed) return Error{handed.error()};
    total += kept.size();
    offset += rows;
    if (rows < kExportPageRows) return total;
  }
}

}  // namespace brelvo::store
