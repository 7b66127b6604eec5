#pragma once
// The traffic store: captured flows, their WebSocket messages, the saved rules
// and the persistent settings, in one SQLite file (brelvo.db in the data
// directory), with in-memory copies of the passthrough and no-caching
// settings for the proxy's per-connection and per-request questions.
//
// One SQLite connection serves the whole process, guarded by one mutex. Every
// method that touches the database holds that mutex for its whole call
// (encoding, decoding and filtering included), so one Store is shared by all
// threads and database work is serialized. The setting questions
// (passthrough_for, no_caching_for, ...) never take it: they read atomics and,
// only when needed, a domain list behind its own mutex. Lock order: the
// connection first, then a list.
//
// Failures are values: a database failure is SQLite's own error text,
// unchanged and without a prefix. Statements take values only as bound
// parameters; prepared statements are kept for reuse.
//
// Flows are written by one writer thread that commits the flows handed in by
// many threads together (group commit); add_flow still returns only once its
// flow is durable. The network's WebSocket messages go through the same
// writer, in the same order and byte budget (add_websocket_messages_async).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/flow.h"
#include "model/records.h"

struct sqlite3;

namespace brelvo::filter {
struct ParsedQuery;
}

namespace brelvo::store {

// The size of the database in pages, as SQLite reports it. The products
// saturate at 2^64 - 1.
struct DatabaseStats {
  std::uint64_t page_size = 0;
  std::uint64_t page_count = 0;
  std::uint64_t freelist_count = 0;
  std::uint64_t file_bytes = 0;         // page_size * page_count
  std::uint64_t reclaimable_bytes = 0;  // page_size * freelist_count

  // Runs "PRAGMA page_size", "PRAGMA page_count", "PRAGMA freelist_count" on
  // `db`, whose lock the caller holds. All or nothing: any failure is
  // SQLite's text (or a value out of range).
  static Result<DatabaseStats> read(sqlite3* db);
  // The compact reply JSON: pageSize, pageCount, freelistCount, fileBytes,
  // reclaimableBytes.
  std::string body() const;
  bool operator==(const DatabaseStats&) const = default;
};

// Whether clearing should vacuum, judged from the statistics read after the
// deletes: at least 16 MiB reclaimable, at least 25 percent of the pages free
// (freelist * 100, saturating, divided by the page count, rounded down), and
// a non-empty file.
bool vacuum_worthwhile(const DatabaseStats& stats);

struct ClearResult {
  DatabaseStats before;  // after the deletes, before any vacuum
  DatabaseStats after;
  bool vacuumed = false;                    // true also when the vacuum failed
  std::optional<std::string> vacuum_error;  // SQLite's text when it failed
};

struct CompactResult {
  DatabaseStats before;
  DatabaseStats after;
};

// Receives one flow of the streamed export; an error ends the walk.
using FlowCallback = std::function<Result<>(const model::Flow&)>;

class Store {
 public:
  // Opens the store in the database file `database` (the app passes
  // platform::database_file()). First moves the earlier edition's data into
  // place once: the directory "varnole" beside the database's directory when
  // that directory is missing, then "varnole.db" (with its journal files)
  // beside the database when the database is missing. Creates the directory
  // (0700) and the database (0600), the schema when missing, and loads the
  // passthrough and no-caching settings into memory; unreadable setting rows
  // read as their defaults. Errors: "Failed to migrate Varnole data: {}",
  // "Failed to migrate database: {}", the system's "{} (os error {})" text
  // when the directory cannot be made, or SQLite's text (followed by ": " and
  // the path when the file cannot be opened).
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& database);

  ~Store();  // closes the connection
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- Flows (table `flows`) ----

  // Inserts the flow, or replaces the stored one with the same id (the row
  // then gets a new row id). Its WebSocket messages are not touched. Returns
  // once the flow is durable (or has failed); flows are stored in the order
  // in which the calls came in. Blocks the calling thread for a whole
  // commit: a network thread stores through add_flow_awaitable
  // (store_await.h) instead.
  Result<> add_flow(const model::Flow& flow);
  // What waits for the writer is bounded in bytes (flow_budget_bytes(),
  // store/group_commit.h): add_flow waits for room before queueing its flow,
  // and a caller of add_flow_async takes room first with reserve_flow_room
  // (store_await.h does both for a coroutine), before the flow is encoded,
  // so that a flow waiting for room holds no encoded copy.
  //
  // The room a flow's row is expected to take (its bodies and headers and
  // a margin for the rest); the row counts its real size once handed in.
  static std::size_t flow_room_bytes(const model::Flow& flow);
  // Takes `bytes` of the budget: true at once, else `granted` runs once
  // they are taken, on the writer's thread (or the thread that gave room
  // back), callers in the order of their calls; it must be quick and must
  // not call the store. Hand the bytes to add_flow_async. Any thread.
  bool reserve_flow_room(std::size_t bytes, std::function<void()> granted);
  // Queues without waiting: the flow is encoded at once, and `done` runs
  // on the store's writer thread with the result once the flow is durable
  // (or has failed). `done` must be quick and must not wait for another
  // add_flow (hand the result to your own thread or executor). `reserved`:
  // the bytes taken for it with reserve_flow_room (none: it enters the
  // backlog without waiting for room).
  void add_flow_async(const model::Flow& flow, std::function<void(Result<>)> done,
                      std::size_t reserved = 0);
  // The writer's byte budget.
  std::size_t flow_budget_bytes() const;
  // Bytes of encoded flows (and WebSocket messages) handed to the writer and
  // not yet committed, and of room taken for those about to be. Any thread;
  // never blocks.
  std::size_t flow_backlog_bytes() const;
  // Flows handed to the writer and not yet committed (WebSocket messages do
  // not count here). Any thread.
  std::size_t flow_backlog_flows() const;
  // Waits until every flow and WebSocket message handed to the writer
  // (add_flow_async, add_websocket_messages_async or their awaitable forms)
  // before the call is written and its completion has run; from then on the
  // store holds no caller's executor. Call it after the network threads
  // stopped and before their io_contexts are destroyed. Not on a thread
  // whose completions are pending.
  void wait_for_flow_writes();
  // For a clean stop, while the network threads still run: waits until
  // nothing waits for the writer any more (every flow and WebSocket message
  // handed in is committed, and no caller holds or waits for room in the
  // byte budget, so that flows whose room was still being waited for get
  // stored too), or until `deadline`. True when nothing is left. Not on a
  // network thread, nor on the writer's.
  bool drain_flow_writes(std::chrono::steady_clock::time_point deadline);
  // Runs `wake` once, on the writer thread, as soon as a commit has left at
  // most `max_bytes` bytes and `max_flows` flows in the backlog; none,
  // without running `wake`, when the backlog is that small already. The
  // number returned names the wait for forget_flow_backlog_wait. `wake` must
  // be quick and must not call the store (hand it to your own thread or
  // executor; store_await.h has the awaitable form). Any thread.
  std::optional<std::uint64_t> when_flow_backlog_at_most(std::size_t max_bytes,
                                                         std::size_t max_flows,
                                                         std::function<void()> wake);
  // Drops the wait; once this returned, its `wake` does not run. Any thread.
  void forget_flow_backlog_wait(std::uint64_t wait);

  // Stores the flows in order as add_flow does, in one transaction: one lock
  // hold and one commit for the lot, so a caller with many flows (the HAR
  // import) pays one disk sync per batch instead of one per flow. The flows
  // are encoded before the lock is taken. When an insert fails, the flows
  // before it are committed and that insert's error is returned; when SQLite
  // has already rolled the transaction back itself (a full disk, an I/O
  // error), none of this call's flows stays. Keep batches to a few thousand
  // flows (a fraction of a second) so that other callers wait only briefly.
  Result<> add_flows(std::span<const model::Flow> flows);

  // The newest 2000 stored flows (started descending, then row id
  // descending), each with `seq` set to its row id, filtered by `query`
  // (filter language; every term must match). Parse errors of the query are
  // returned in FlowList::errors and do not stop the listing. Rows that
  // cannot be read or decoded are left out, and a failure while stepping ends
  // the rows there; preparing the statement can fail.
  Result<model::FlowList> flows(std::string_view query);

  // Empties the four body fields of every flow, in place; no lock, no
  // database.
  static std::vector<model::Flow> flow_summaries(std::vector<model::Flow> flows);

  // The traffic list: exactly flows(query) with its flows passed through
  // flow_summaries(), but faster. Bodies are decoded only when a term of the
  // query tests them, and rows decoded by earlier calls are reused while
  // their text is unchanged.
  Result<model::FlowList> list_flow_summaries(std::string_view query);
  // list_flow_summaries(query)->body(), written from the summaries' texts
  // kept with them, so that a listing that reuses its rows neither copies
  // nor writes them again.
  Result<std::string> list_flow_summaries_body(std::string_view query);

  // The stored flow, or none when no flow has `id`. A stored text that does
  // not decode is the JSON reader's error. `seq` is as decoded.
  Result<std::optional<model::Flow>> flow_by_id(std::string_view id);

  // Number of rows in `flows`.
  Result<std::int64_t> flow_count();

  // The stored flows with these ids, in the order given: unknown ids are left
  // out, an id given twice yields its flow twice. Queried 500 ids per
  // statement; undecodable rows are left out. An empty list takes no lock.
  Result<std::vector<model::Flow>> flows_by_ids(const std::vector<std::string>& ids);

  // Deletes the flow and its WebSocket messages in one transaction. Fails
  // with "flow {id} not found" (nothing deleted) when no flow has the id.
  Result<> delete_flow(std::string_view id);

  // Sets the flow's flag (none clears it) and its comment trimmed of Unicode
  // white space, keeping its row id and start. "flow {id} not found" when
  // missing; an undecodable stored text is the JSON reader's error.
  Result<> set_flow_meta(std::string_view id, const std::optional<std::string>& flag,
                         std::string_view comment);

  // Success when the query parses without errors; otherwise "Invalid query: "
  // and each error as "\"token\": message", joined by "; ". No lock.
  static Result<> check_export_query(std::string_view query);

  // Walks every stored flow newest first, in pages of 500 rows, and hands
  // each flow that matches every term of the query to `callback`, in order.
  // The connection stays locked for the whole walk (the callback must not
  // call the store). Any unreadable row, undecodable text or step failure
  // ends the walk with its error; a callback error is returned unchanged.
  // A query with parse errors fails like check_export_query, before locking.
  // Returns the number of flows handed to the callback.
  Result<std::uint64_t> export_foreach(std::string_view query, const FlowCallback& callback);
  Result<std::uint64_t> export_foreach(const filter::ParsedQuery& query,
                                       const FlowCallback& callback);

  // ---- Rules (table `rules`) ----

  // Every stored rule in row-id order (the order in which they were last
  // saved); undecodable rows are left out. A copy of cached_rules().
  Result<std::vector<model::Rule>> rules();
  // Inserts the rule or replaces the one with the same id (which then moves
  // to the end of the order).
  Result<> save_rule(const model::Rule& rule);
  // Deletes the rule; success also when no rule has the id.
  Result<> delete_rule(std::string_view id);
  // The rules as rules() reads them, shared and read-only, read from the
  // database again only when they may have changed: after a write of the
  // rules table through this store (save_rule, delete_rule, clear, compact),
  // or when another connection committed to the database (PRAGMA
  // data_version). A rule written through this store applies to every call
  // that begins after the write returned: such a call waits for the
  // connection if it has to. When nothing was written here and the
  // connection is busy with another call (a commit of flows, say), the rules
  // read last are the answer without waiting, so the proxy's per-request
  // question does not wait for a commit; a commit of another connection is
  // then seen by the first call that finds the connection free. A failure is
  // SQLite's text and is not cached. (store_rules_cache.cpp)
  Result<std::shared_ptr<const std::vector<model::Rule>>> cached_rules();

  // ---- WebSocket messages (table `websocket_messages`) ----

  // The first 5000 messages of the flow, oldest first (started, then row
  // id); undecodable rows are left out.
  Result<std::vector<model::WebSocketMessage>> websocket_messages(std::string_view flow_id);
  // Inserts or replaces the message; no check that its flow is stored.
  Result<> add_websocket_message(const model::WebSocketMessage& message);
  // Inserts or replaces the messages in order, in one transaction: all are
  // stored or none (the first failure's text). An empty list does nothing.
  // Blocks the calling thread for a whole commit: a network thread stores
  // through add_websocket_messages_awaitable (store_await.h) instead.
  Result<> add_websocket_messages(const std::vector<model::WebSocketMessage>& messages);
  // The room a message's row is expected to take in the writer's byte
  // budget (its payload and a margin for the rest), as flow_room_bytes.
  static std::size_t websocket_message_room_bytes(const model::WebSocketMessage& message);
  // Queues the messages for the flows' writer, behind every row handed in
  // before and in their order, without waiting: they are encoded at once,
  // and `done` runs once on the writer's thread once all of them are
  // durable, with the first failure's text if any failed (each is inserted
  // or replaced on its own; the others are still stored). `done` must be
  // quick and must not wait for the writer. `reserved`: the bytes taken for
  // them with reserve_flow_room, the sum of their rooms (none: they enter
  // the backlog without waiting for room). An empty list runs `done` at
  // once with success, on the calling thread.
  void add_websocket_messages_async(const std::vector<model::WebSocketMessage>& messages,
                                    std::function<void(Result<>)> done, std::size_t reserved = 0);

  // ---- Settings (table `settings`, with in-memory copies) ----
  // The writers write their rows one by one without a transaction and update
  // memory only when every row was written; the first failing write returns
  // its text and leaves the rows before it written.

  Result<> set_passthrough(bool enabled, std::vector<std::string> domains);
  Result<> set_no_caching_config(const model::NoCachingConfig& config);
  Result<> set_auto_system_proxy(bool enabled);

  // True only for the stored text "true", false for any other text, none
  // when never set or unreadable.
  std::optional<bool> auto_system_proxy_preference();

  // From memory only; never touch the database, never fail.
  bool passthrough_enabled() const { return passthrough_enabled_.load(); }
  std::vector<std::string> passthrough_domains() const;
  model::NoCachingConfig no_caching_config() const;
  // Whole-name, ASCII case-insensitive match against the list; no
  // subdomains. False while passthrough is off.
  bool passthrough_for(std::string_view host) const;
  // False while no-caching is off; true for every host in mode "all";
  // otherwise the same match as passthrough_for against its list.
  bool no_caching_for(std::string_view host) const;

  // ---- Maintenance ----

  // The current statistics.
  Result<DatabaseStats> database_stats();
  // Deletes every WebSocket message and flow in one transaction (rules and
  // settings stay), then vacuums when vacuum_worthwhile() says so. A failed
  // vacuum is reported in ClearResult, not as the call's error.
  Result<ClearResult> clear();
  // Vacuums unconditionally ("VACUUM; PRAGMA optimize;").
  Result<CompactResult> compact();

 private:
  struct NoCachingState {
    mutable std::mutex domains_mutex;
    std::vector<std::string> domains;  // guarded by domains_mutex
    std::atomic<bool> enabled{false};
    std::atomic<bool> only{false};
  };

  struct Internals;  // store/store_internals.h

  explicit Store(sqlite3* db);

  NoCachingState no_caching_;
  std::mutex connection_mutex_;
  sqlite3* db_;  // owned; guarded by connection_mutex_
  mutable std::mutex passthrough_mutex_;
  std::vector<std::string> passthrough_domains_;  // guarded by passthrough_mutex_
  std::atomic<bool> passthrough_enabled_{false};
  std::unique_ptr<Internals> internals_;  // uses db_; destroyed before it closes
};

}  // namespace brelvo::store
