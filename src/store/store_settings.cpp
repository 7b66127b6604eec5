// Rules, WebSocket messages and settings, with the in-memory setting answers.
#include <sqlite3.h>

#include "platform/unicode.h"
#include "store/settings_codec.h"
#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {
namespace {

bool listed(const std::vector<std::string>& domains, std::string_view host) {
  for (const std::string& domain : domains)
    if (platform::ascii_iequals(domain, host)) return true;
  return false;
}

// Runs one fixed INSERT OR REPLACE of a settings row with ?1 = `value`.
Result<> write_setting(sqlite3* db, const char* statement, std::string_view value) {
  auto stmt = sql::Statement::prepare(db, statement);
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, value); !b) return b;
  return stmt->run();
}

// Decodes every row's column 0 as a T, leaving out what does not decode; a
// failing step ends the list.
template <class T>
std::vector<T> read_records(sql::Statement& stmt) {
  std::vector<T> records;
  for (;;) {
    auto row = stmt.step();
    if (!row || !row.value()) break;
    auto text = stmt.column_text(0);
    if (!text) continue;
    auto record = T::deserialize(*text);
    if (record) records.push_back(std::move(record).value());
  }
  return records;
}

}  // namespace

Result<std::vector<model::Rule>> Store::rules() {
  auto rules = cached_rules();
  if (!rules) return Error{rules.error()};
  return std::vector<model::Rule>(**rules);
}

Result<> Store::save_rule(const model::Rule& rule) {
  std::lock_guard lock(connection_mutex_);
  internals_->rules.changed();
  std::string json;
  json.reserve(128);
  rule.serialize(json);
  auto stmt = sql::Statement::prepare(db_, "INSERT OR REPLACE INTO rules VALUES(?1,?2)");
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, rule.id); !b) return b;
  if (auto b = stmt->bind_text(2, json); !b) return b;
  return stmt->run();
}

Result<> Store::delete_rule(std::string_view id) {
  std::lock_guard lock(connection_mutex_);
  internals_->rules.changed();
  auto stmt = sql::Statement::prepare(db_, "DELETE FROM rules WHERE id=?1");
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, id); !b) return b;
  return stmt->run();
}

Result<std::vector<model::WebSocketMessage>> Store::websocket_messages(std::string_view flow_id) {
  std::lock_guard lock(connection_mutex_);
  auto stmt = sql::Statement::prepare(db_,
                                      "SELECT data FROM websocket_messages WHERE flow_id=?1 "
                                      "ORDER BY started ASC, rowid ASC LIMIT 5000");
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, flow_id); !b) return Error{b.error()};
  return read_records<model::WebSocketMessage>(stmt.value());
}

Result<> Store::add_websocket_message(const model::WebSocketMessage& message) {
  std::lock_guard lock(connection_mutex_);
  std::string json;
  json.reserve(128);
  message.serialize(json);
  auto stmt =
      sql::Statement::prepare(db_, "INSERT OR REPLACE INTO websocket_messages VALUES(?1,?2,?3,?4)");
  if (!stmt) return Error{stmt.error()};
  if (auto b = stmt->bind_text(1, message.id); !b) return b;
  if (auto b = stmt->bind_text(2, message.flow_id); !b) return b;
  if (auto b = stmt->bind_text(3, json); !b) return b;
  if (auto b = stmt->bind_int64(4, message.started_at); !b) return b;
  return stmt->run();
}

Result<> Store::set_passthrough(bool enabled, std::vector<std::string> domains) {
  std::lock_guard lock(connection_mutex_);
  if (auto w = write_setting(
          db_, "INSERT OR REPLACE INTO settings(key,value) VALUES('passthrough_enabled',?1)",
          flag_text(enabled));
      !w)
    return w;
  if (auto w = write_setting(
          db_, "INSERT OR REPLACE INTO settings(key,value) VALUES('passthrough_domains',?1)",
          encode_domain_list(domains));
      !w)
    return w;
  passthrough_enabled_.exchange(enabled);
  std::lock_guard list_lock(passthrough_mutex_);
  passthrough_domains_ = std::move(domains);
  return {};
}

Result<> Store::set_no_caching_config(const model::NoCachingConfig& config) {
  std::lock_guard lock(connection_mutex_);
  const bool only = config.mode == model::NoCachingMode::Only;
  if (auto w =
          write_setting(db_, "INSERT OR REPLACE INTO settings(key,value) VALUES('no_caching',?1)",
                        flag_text(config.enabled));
      !w)
    return w;
  if (auto w = write_setting(
          db_, "INSERT OR REPLACE INTO settings(key,value) VALUES('no_caching_only',?1)",
          flag_text(only));
      !w)
    return w;
  if (auto w = write_setting(
          db_, "INSERT OR REPLACE INTO settings(key,value) VALUES('no_caching_domains',?1)",
          encode_domain_list(config.domains));
      !w)
    return w;
  no_caching_.enabled.exchange(config.enabled);
  no_caching_.only.exchange(only);
  std::lock_guard list_lock(no_caching_.domains_mutex);
  no_caching_.domains = config.domains;
  return {};
}

Result<> Store::set_auto_system_proxy(bool enabled) {
  std::lock_guard lock(connection_mutex_);
  return write_setting(db_,
                       "INSERT OR REPLACE INTO settings(key,value) VALUES('auto_system_proxy',?1)",
                       flag_text(enabled));
}

std::optional<bool> Store::auto_system_proxy_preference() {
  std::lock_guard lock(connection_mutex_);
  auto stmt =
      sql::Statement::prepare(db_, "SELECT value FROM settings WHERE key='auto_system_proxy'");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !row.value()) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  return *text == "true";
}

std::vector<std::string> Store::passthrough_domains() const {
  std::lock_guard lock(passthrough_mutex_);
  return passthrough_domains_;
}

model::NoCachingConfig Store::no_caching_config() const {
  model::NoCachingConfig config;
  config.enabled = no_caching_.enabled.load();
  config.mode = no_caching_.only.load() ? model::NoCachingMode::Only : model::NoCachingMode::All;
  std::lock_guard lock(no_caching_.domains_mutex);
  config.domains = no_caching_.domains;
  return config;
}

bool Store::passthrough_for(std::string_view host) const {
  if (!passthrough_enabled_.load()) return false;
  std::lock_guard lock(passthrough_mutex_);
  return listed(passthrough_domains_, host);
}

bool Store::no_caching_for(std::string_view host) const {
  if (!no_caching_.enabled.load()) return false;
  if (!no_caching_.only.load()) return true;
  std::lock_guard lock(no_caching_.domains_mutex);
  return listed(no_caching_.domains, host);
}

}  // namespace brelvo::store
