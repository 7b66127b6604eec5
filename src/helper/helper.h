#pragma once
// The helper's core: the clients, the session owner, the journal and the
// orderly end. It points the proxies of the network services at the
// application's listener for the connection that enabled (the session lease)
// and puts the user's settings back when that connection asks, when it ends,
// on SIGTERM, or 20 s after start when nobody enabled.
//
// Not thread-safe by design: every call, and every task given to the Clock,
// runs on one serial executor. Time, the end of the process, the network
// preferences, the older helper and the journal's place are injected.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "helper/journal.h"
#include "helper/net_prefs.h"
#include "helper/older_helper.h"

namespace brelvo::helper {

using ClientId = std::uint64_t;

// Runs a task on the helper's executor after a delay.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

struct HelperDeps {
  NetPrefs* prefs = nullptr;     // not owned; outlives the helper
  OlderHelper* older = nullptr;  // not owned; outlives the helper
  Clock* clock = nullptr;        // not owned; outlives the helper
  JournalConfig journal;
  // Ends the process with the status. Called once, from finish; the helper
  // does nothing after it.
  std::function<void(int status)> exit;
  std::function<void(const std::string& line)> log;  // one line to the system log
  std::chrono::milliseconds idle_limit{20000};       // the one ownerless check after start
  std::chrono::milliseconds retire_delay{200};       // from a successful restore to the end
};

class Helper {
 public:
  // Loads the journal (a damaged one refuses every request from then on).
  explicit Helper(HelperDeps deps);
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Schedules the ownerless check.
  void start();
  // A new connection whose peer passed the transport's checks: false (close
  // it without a reply) while retiring or closing; else it counts as a client.
  bool accept(ClientId client, uid_t peer_uid);
  // One request of a client; `reply` is called exactly once, before any
  // effect that follows the reply (retiring after a successful restore).
  void request(ClientId client, const nlohmann::json& request,
               const std::function<void(const nlohmann::json&)>& reply);
  // The client's connection ended: finishes when it was the owner or the
  // last client.
  void client_gone(ClientId client);
  // SIGTERM: finishes.
  void terminate();

  // Puts the journaled settings back; nothing to do without a journal. On
  // failure the journal stays, in memory and on disk.
  Result<> restore();

  // State, for tests.
  bool closing() const { return closing_; }
  bool retiring() const { return retiring_; }
  std::optional<ClientId> owner() const { return owner_; }
  const std::optional<nlohmann::json>& journal() const { return journal_; }
  bool journal_damaged() const { return journal_damaged_; }

 private:
  Result<> enable(const nlohmann::json& request, std::optional<uid_t> user);
  Result<> import_legacy(const nlohmann::json& request, std::optional<uid_t> user);
  Result<> handle(ClientId client, const nlohmann::json& request, const std::string& operation);
  bool write_journal(const nlohmann::json& journal);
  void finish();

  HelperDeps deps_;
  std::map<ClientId, uid_t> clients_;
  std::optional<ClientId> owner_;
  std::optional<nlohmann::json> journal_;
  bool journal_damaged_ = false;
  bool closing_ = false;
  bool retiring_ = false;
};

}  // namespace brelvo::helper
