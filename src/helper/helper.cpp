#include "helper/helper.h"

#include <utility>

#include "helper/proxy_config.h"
#include "helper/texts.h"
#include "helper_protocol/protocol.h"

namespace brelvo::helper {

namespace {

using nlohmann::json;
namespace key = helper_protocol::key;
namespace legacy_key = helper_protocol::legacy_key;
namespace op = helper_protocol::operation;

constexpr std::string_view kSessionName = "Brelvo Proxy Session";
constexpr std::string_view kRestoreSessionName = "Brelvo Proxy Restore";
constexpr std::string_view kLegacySessionName = "Brelvo Legacy Recovery";

Error text(std::string_view fixed) { return Error{std::string(fixed)}; }

bool is_loopback(const ProxyConfig& config, const char* key) {
  return config.contains(key) && config[key] == kLoopbackAddress;
}

}  // namespace

Helper::Helper(HelperDeps deps) : deps_(std::move(deps)) {
  auto loaded = load_journal(deps_.journal);
  journal_ = std::move(loaded.journal);
  journal_damaged_ = loaded.damaged;
}

void Helper::start() {
  deps_.clock->after(deps_.idle_limit, [this] {
    if (!owner_) finish();
  });
}

bool Helper::accept(ClientId client, uid_t peer_uid) {
  if (closing_ || retiring_) return false;
  clients_[client] = peer_uid;
  return true;
}

void Helper::client_gone(ClientId client) {
  if (closing_ || clients_.erase(client) == 0) return;
  if (owner_ == client || clients_.empty()) finish();
}

void Helper::terminate() { finish(); }

void Helper::request(ClientId client, const json& request,
                     const std::function<void(const json&)>& reply) {
  if (closing_) return;
  std::string operation;
  if (request.is_object() && request.contains(key::kOperation) &&
      request[key::kOperation].is_string())
    operation = request[key::kOperation].get<std::string>();
  const Result<> outcome = handle(client, request, operation);
  if (!outcome) {
    reply(json{{key::kError, outcome.error()}});
    return;
  }
  reply(json{{key::kVersion, helper_protocol::kVersion}, {key::kActive, journal_ ? 1 : 0}});
  if (operation == op::kRestore) {
    owner_.reset();
    retiring_ = true;
    deps_.clock->after(deps_.retire_delay, [this] { finish(); });
  }
}

Result<> Helper::handle(ClientId client, const json& request, const std::string& operation) {
  if (retiring_) return text(texts::kRetiring);
  if (journal_damaged_) return text(texts::kJournalDamaged);
  const bool same_version = request.is_object() && request.contains(key::kVersion) &&
                            request[key::kVersion].is_number_integer() &&
                            request[key::kVersion].get<std::int64_t>() == helper_protocol::kVersion;
  if (!same_version) return text(texts::kProtocolMismatch);
  if (owner_ && *owner_ != client) return text(texts::kOtherSession);
  const bool enabling = operation == op::kEnable;
  if (!enabling && operation != op::kRestore) return text(texts::kUnknownOperation);

  const auto peer = clients_.find(client);
  const std::optional<uid_t> user =
      peer != clients_.end() ? std::optional<uid_t>(peer->second) : std::nullopt;
  if (auto older = deps_.older->remove(); !older) {
    // A restore goes on without it: the user's settings matter more than the
    // older program, whose removal is tried again by the next request.
    if (enabling) return older;
    deps_.log("Older helper removal failed: " + older.error());
  }
  if (auto imported = import_legacy(request, user); !imported) return imported;
  if (enabling) {
    if (auto enabled = enable(request, user); !enabled) return enabled;
    owner_ = client;
    return {};
  }
  return restore();
}

bool Helper::write_journal(const json& journal) {
  if (auto written = helper::write_journal(deps_.journal, journal); !written) {
    deps_.log("Journal not written: " + written.error());
    return false;
  }
  journal_ = journal;
  return true;
}

Result<> Helper::restore() {
  if (journal_damaged_) return text(texts::kJournalDamaged);
  if (!journal_) return {};
  auto session = deps_.prefs->open(kRestoreSessionName, std::nullopt);
  if (!session) return Error{session.error()};
  if (auto locked = (*session)->lock(); !locked) return locked;

  Result<> outcome;
  bool changed = false;
  for (const auto& [id, entry] : (*journal_)["services"].items()) {
    auto current = (*session)->proxies(id);
    if (!current) {
      outcome = Error{current.error()};
      break;
    }
    if (!current->has_value()) continue;  // the service or its settings are gone
    const ProxyConfig copy = restored_config(**current, entry["before"], entry["applied"]);
    if (copy == **current) continue;
    if (auto set = (*session)->set_proxies(id, copy); !set) {
      outcome = std::move(set);
      break;
    }
    changed = true;
  }
  // A restore whose commit may not have reached the running system marks
  // the journal first, so that the next pass applies even when it finds
  // nothing left to write.
  const bool pending = journal_->value("applyPending", false);
  if (outcome && changed && !pending) {
    json marked = *journal_;
    marked["applyPending"] = true;
    if (!write_journal(marked)) (*journal_)["applyPending"] = true;
  }
  if (outcome && changed) outcome = (*session)->commit();
  if (outcome && (changed || pending)) outcome = (*session)->apply();
  session->reset();
  if (!outcome) return outcome;

  if (auto removed = remove_journal(deps_.journal); !removed) return removed;
  journal_.reset();
  return {};
}

Result<> Helper::import_legacy(const json& request, std::optional<uid_t> user) {
  if (journal_) return {};
  // Absent or null: there is no older backup.
  if (!request.contains(key::kLegacy) || request[key::kLegacy].is_null()) return {};
  const json& legacy = request[key::kLegacy];
  if (auto checked = check_legacy(legacy); !checked) {
    deps_.log("Older backup refused: " + checked.error());
    return text(texts::kLegacyBackupInvalid);
  }
  auto session = deps_.prefs->open(kLegacySessionName, user);
  if (!session) return Error{session.error()};
  auto services = (*session)->services();
  if (!services) return Error{services.error()};
  json entries = json::object();
  for (const NetService& service : *services) {
    auto current = (*session)->proxies(service.id);
    if (!current) return Error{current.error()};
    if (!current->has_value()) continue;
    const ProxyConfig& found = **current;
    if (!is_loopback(found, "HTTPProxy") && !is_loopback(found, "HTTPSProxy")) continue;
    for (const auto& backup : legacy[legacy_key::kServices]) {
      if (backup[legacy_key::kName] != service.name) continue;
      entries[service.id] = json{{"before", legacy_before(found, backup)}, {"applied", found}};
    }
  }
  session->reset();
  if (entries.empty()) return {};
  if (!write_journal(json{{"version", 1}, {"services", std::move(entries)}}))
    return text(texts::kLegacyJournalWriteFailed);
  return {};
}

Result<> Helper::enable(const json& request, std::optional<uid_t> user) {
  const auto port = request_port(request);
  if (!port) return text(texts::kInvalidPort);
  if (journal_) {
    if (auto restored = restore(); !restored)
      return Error{std::string(texts::kEarlierRestoreFailed) + restored.error()};
  }
  auto session = deps_.prefs->open(kSessionName, user);
  if (!session) return Error{session.error()};
  if (auto locked = (*session)->lock(); !locked) return locked;

  Result<> outcome;
  json entries = json::object();
  auto services = (*session)->services();
  if (!services) {
    outcome = Error{services.error()};
  } else {
    for (const NetService& service : *services) {
      if (!service.enabled || !service.has_proxies) continue;
      const ProxyConfig before = service.config ? *service.config : json::object();
      entries[service.id] = json{{"before", before}, {"applied", applied_config(before, *port)}};
    }
    if (entries.empty()) {
      outcome = text(texts::kNoService);
    } else if (!write_journal(json{{"version", 1}, {"services", entries}})) {
      outcome = text(texts::kJournalWriteFailed);
    }
  }
  // The journal is on disk; only now does any setting change.
  if (outcome) {
    for (const auto& [id, entry] : entries.items()) {
      outcome = (*session)->set_proxies(id, entry["applied"]);
      if (!outcome) break;
    }
  }
  if (outcome) outcome = (*session)->commit();
  if (outcome) outcome = (*session)->apply();
  session->reset();
  if (!outcome && journal_) {
    if (auto restored = restore(); !restored)
      return Error{outcome.error() + std::string(texts::kRestoreAfterFailure) + restored.error()};
  }
  return outcome;
}

void Helper::finish() {
  if (closing_) return;
  closing_ = true;
  const Result<> restored = restore();
  if (!restored) deps_.log(std::string(texts::kRecoveryFailedLog) + restored.error());
  deps_.exit(restored ? 0 : 1);
}

}  // namespace brelvo::helper
