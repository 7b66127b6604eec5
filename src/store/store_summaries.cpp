// The summary listing behind the traffic list: the same flows as flows()
// followed by flow_summaries(), without decoding the bodies of rows that the
// last listings already decoded, or any body unless the query tests bodies.
#include <sqlite3.h>

#include "filter/filter.h"
#include "model/json_writer.h"
#include "store/store_internals.h"

namespace brelvo::store {
namespace {

constexpr const char* kListRows =
    "SELECT rowid, data FROM flows ORDER BY started DESC, rowid DESC LIMIT 2000";
constexpr const char* kListRowIds =
    "SELECT rowid FROM flows ORDER BY started DESC, rowid DESC LIMIT 2000";
constexpr const char* kRowById = "SELECT data FROM flows WHERE rowid=?1";

bool reads_bodies(const filter::Term& term) {
  if (std::holds_alternative<filter::Term::Body>(term.kind)) return true;
  if (const auto* negated = std::get_if<filter::Term::Not>(&term.kind))
    return reads_bodies(negated->inner());
  return false;
}

// The summary of a row's text, `seq` set; none when listings leave it out.
SummaryCache::Entry summarize(std::optional<std::string_view> text, std::int64_t rowid) {
  if (!text) return std::nullopt;
  auto flow = model::Flow::deserialize_summary(*text);
  if (!flow) return std::nullopt;
  flow->seq = rowid;
  return std::move(flow).value();
}

}  // namespace

bool Store::Internals::list_summaries(const std::vector<filter::Term>& terms,
                                      const std::function<void(const SummaryCache::Row&)>& each) {
  // One read transaction, so that the row ids and the rows read after them
  // come from the same state of the database.
  auto tx = sql::Transaction::begin(store.db_);
  if (!tx) return false;
  auto version = data_version();
  if (!version) return false;
  summaries.check_data_version(*version);

  std::vector<std::int64_t> rowids;
  rowids.reserve(2000);
  if (summaries.empty()) {
    // Nothing to reuse: one pass over the rows, as flows() reads them.
    auto stmt = statements.get(kListRows);
    if (!stmt) return false;
    for (;;) {
      auto row = (*stmt)->step();
      if (!row || !row.value()) break;  // a failing step ends the rows here
      if ((*stmt)->column_type(0) != SQLITE_INTEGER) continue;
      const std::int64_t rowid = (*stmt)->column_int64(0);
      summaries.put(rowid, summarize((*stmt)->column_text(1), rowid));
      rowids.push_back(rowid);
    }
  } else {
    // The row ids come from the index alone; only rows not seen before are
    // read and decoded.
    auto ids = statements.get(kListRowIds);
    if (!ids) return false;
    for (;;) {
      auto row = (*ids)->step();
      if (!row || !row.value()) break;
      const std::int64_t rowid = (*ids)->column_int64(0);
      if (!summaries.find(rowid)) {
        auto stmt = statements.get(kRowById);
        if (!stmt) return false;
        if (!(*stmt)->bind_int64(1, rowid)) return false;
        auto found = (*stmt)->step();
        if (!found) break;  // a failing step ends the rows here
        summaries.put(rowid, found.value() ? summarize((*stmt)->column_text(0), rowid)
                                           : SummaryCache::Entry());
      }
      rowids.push_back(rowid);
    }
  }

  for (std::int64_t rowid : rowids) {
    const SummaryCache::Row& row = *summaries.find_row(rowid);
    if (row.entry && filter::matches_all(terms, *row.entry)) each(row);
  }
  summaries.keep_only(rowids);
  (void)tx->commit();
  return true;
}

namespace {

// Whether a term of the query tests bodies, which summaries leave empty.
bool query_reads_bodies(const filter::ParsedQuery& parsed) {
  bool bodies = false;
  for (const filter::Term& term : parsed.terms) bodies = bodies || reads_bodies(term);
  return bodies;
}

std::vector<std::pair<std::string, std::string>> error_pairs(filter::ParsedQuery& parsed) {
  std::vector<std::pair<std::string, std::string>> errors;
  errors.reserve(parsed.errors.size());
  for (auto& error : parsed.errors)
    errors.emplace_back(std::move(error.token), std::move(error.message));
  return errors;
}

}  // namespace

Result<model::FlowList> Store::list_flow_summaries(std::string_view query) {
  filter::ParsedQuery parsed = filter::parse_query(query);
  model::FlowList list;
  bool listed = false;
  if (!query_reads_bodies(parsed)) {
    std::lock_guard lock(connection_mutex_);
    listed = internals_->list_summaries(
        parsed.terms, [&](const SummaryCache::Row& row) { list.flows.push_back(*row.entry); });
  }
  if (!listed) {
    auto full = flows(query);
    if (!full) return Error{full.error()};
    full->flows = flow_summaries(std::move(full->flows));
    return std::move(full).value();
  }
  list.errors = error_pairs(parsed);
  return list;
}

Result<std::string> Store::list_flow_summaries_body(std::string_view query) {
  filter::ParsedQuery parsed = filter::parse_query(query);
  if (!query_reads_bodies(parsed)) {
    std::lock_guard lock(connection_mutex_);
    Internals& in = *internals_;
    // Unchanged since the last listing of the same query (a commit of
    // another connection counts as a change): its text still holds.
    if (auto version = in.data_version()) {
      in.summaries.check_data_version(*version);
      if (in.listed && in.listed->query == query &&
          in.listed->generation == in.summaries.generation())
        return in.listed->body;
    }
    std::string out;
    // About the size of the last listing, so that the text is not moved as it grows.
    out.reserve(in.listed ? in.listed->body.size() + in.listed->body.size() / 8 : 0);
    out.append(R"({"flows":[)");
    bool first = true;
    const bool listed = in.list_summaries(parsed.terms, [&](const SummaryCache::Row& row) {
      if (!first) out.push_back(',');
      first = false;
      out.append(row.text);
    });
    if (listed) {
      out.append(R"(],"errors":)");
      model::json::append_pair_list(out, error_pairs(parsed));
      out.push_back('}');
      in.listed = Internals::ListedBody{std::string(query), in.summaries.generation(), out};
      return out;
    }
    in.listed.reset();
  }
  auto list = list_flow_summaries(query);
  if (!list) return Error{list.error()};
  return list->body();
}

}  // namespace brelvo::store
