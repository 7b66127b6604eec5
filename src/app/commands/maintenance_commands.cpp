// clear_flows and compact_database: the store's clearing and compaction on
// the blocking pool, their outcome recorded in the diagnostic log from the
// async runtime once the job has ended.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/commands/command_bodies.h"
#include "app/diagnostic_log.h"
#include "store/store.h"

namespace brelvo::app::commands {
namespace {

namespace net = boost::asio;

// The job holds its own reference to the store and drops it when done.
struct ClearJob {
  std::shared_ptr<store::Store> store;
  Result<store::ClearResult> operator()() {
    auto cleared = store->clear();
    store.reset();
    return cleared;
  }
};

struct CompactJob {
  std::shared_ptr<store::Store> store;
  Result<store::CompactResult> operator()() {
    auto compacted = store->compact();
    store.reset();
    return compacted;
  }
};

// The size fields of both records (the writer sorts the keys).
nlohmann::json size_fields(const store::DatabaseStats& before, const store::DatabaseStats& after) {
  const std::uint64_t before_bytes = before.file_bytes;
  const std::uint64_t after_bytes = after.file_bytes;
  nlohmann::json fields = nlohmann::json::object();
  fields["beforeBytes"] = before_bytes;
  fields["afterBytes"] = after_bytes;
  fields["reclaimedBytes"] =
      after_bytes < before_bytes ? before_bytes - after_bytes : std::uint64_t{0};
  return fields;
}

}  // namespace

net::awaitable<Answer> clear_flows(std::shared_ptr<Desktop> desktop, std::string, Args) {
  ClearJob job{desktop->state.store};
  auto done = co_await run_job(std::move(job));
  if (!done) co_return std::move(done).take_error();
  Result<store::ClearResult>& cleared = *done;
  if (!cleared) co_return std::move(cleared).take_error();
  nlohmann::json fields = size_fields(cleared->before, cleared->after);
  fields["compacted"] = cleared->vacuumed && !cleared->vacuum_error;
  diagnostic_log::event("info", "database", "traffic-cleared", "Captured traffic cleared", fields);
  if (cleared->vacuum_error) {
    const nlohmann::json failure{{"error", *cleared->vacuum_error}};
    diagnostic_log::event("error", "database", "automatic-compact-failed",
                          "Traffic was cleared but automatic database compaction failed", failure);
  }
  co_return std::string("null");
}

net::awaitable<Answer> compact_database(std::shared_ptr<Desktop> desktop, std::string, Args) {
  CompactJob job{desktop->state.store};
  auto done = co_await run_job(std::move(job));
  if (!done) co_return std::move(done).take_error();
  Result<store::CompactResult>& compacted = *done;
  if (!compacted) {
    const nlohmann::json failure{{"error", compacted.error()}};
    diagnostic_log::event("error", "database", "compact-failed",
                          "Database storage optimization failed", failure);
    co_return std::move(compacted).take_error();
  }
  diagnostic_log::event("info", "database", "compacted", "Database storage optimized",
                        size_fields(compacted->before, compacted->after));
  co_return compacted->after.body();
}

}  // namespace brelvo::app::commands
