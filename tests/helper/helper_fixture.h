#pragma once
// A Helper on a file-backed network store in a temp dir, with a clock the
// test advances by hand and an exit that only records the status.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/file_net_prefs.h"
#include "helper/helper.h"
#include "support/temp_dir.h"

namespace brelvo::helper::testing {

using nlohmann::json;

class ManualClock final : public Clock {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    tasks_.push_back({now_ + delay, std::move(task)});
  }
  // Runs, in time order, every task due within `step` from now.
  void advance(std::chrono::milliseconds step) {
    const auto until = now_ + step;
    for (;;) {
      auto next = tasks_.end();
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
        if (it->due <= until && (next == tasks_.end() || it->due < next->due)) next = it;
      if (next == tasks_.end()) break;
      now_ = next->due;
      auto task = std::move(next->task);
      tasks_.erase(next);
      task();
    }
    now_ = until;
  }

 private:
  struct Task {
    std::chrono::milliseconds due;
    std::function<void()> task;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Task> tasks_;
};

class RecordingOlder final : public OlderHelper {
 public:
  Result<> remove() override {
    ++calls;
    if (failure) return Error{*failure};
    return {};
  }
  int calls = 0;
  std::optional<std::string> failure;
};

inline json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// One service as the store keeps it; `proxies` none: no proxy settings.
inline json service(const std::string& id, const std::string& name, bool enabled,
                    std::optional<json> proxies) {
  json s{{"id", id}, {"name", name}, {"enabled", enabled}};
  if (proxies) s["proxies"] = *proxies;
  return s;
}

class HelperFixture {
 public:
  explicit HelperFixture(const std::vector<json>& services = {service(
                             "A", "Wi-Fi", true, json{{"HTTPEnable", 0}, {"SOCKSProxy", "s"}})})
      : faults(std::make_shared<FileStoreFaults>()) {
    write_text(store_path(), json{{"services", services}}.dump());
    prefs = file_net_prefs({store_path(), running_path(), faults});
  }

  std::filesystem::path store_path() const { return dir.path() / "services.json"; }
  std::filesystem::path running_path() const { return dir.path() / "running.json"; }
  std::filesystem::path journal_path() const { return dir.path() / "state" / "proxy-session.json"; }

  // The proxy configuration of service `id` in the stored (or running) file.
  json stored(const std::string& id, bool running = false) const {
    const json doc = read_json(running ? running_path() : store_path());
    for (const auto& s : doc["services"])
      if (s["id"] == id) return s.value("proxies", json());
    return json();
  }
  void set_stored(const std::string& id, const json& proxies) {
    json doc = read_json(store_path());
    for (auto& s : doc["services"])
      if (s["id"] == id) s["proxies"] = proxies;
    write_text(store_path(), doc.dump());
  }

  // A new helper over the same store and journal (a fresh start).
  Helper& start(NetPrefs* over = nullptr) {
    HelperDeps deps;
    deps.prefs = over != nullptr ? over : prefs.get();
    deps.older = &older;
    deps.clock = &clock;
    deps.journal = {journal_path(), ::geteuid()};
    deps.exit = [this](int status) { exit_status = status; };
    deps.log = [this](const std::string& line) { log.push_back(line); };
    helper = std::make_unique<Helper>(std::move(deps));
    exit_status.reset();
    helper->start();
    return *helper;
  }

  // Sends one request from `client` (accepted first when new) and returns
  // the one reply.
  json send(ClientId client, const json& request) {
    if (!accepted.contains(client)) {
      accepted[client] = helper->accept(client, ::geteuid());
    }
    std::vector<json> replies;
    helper->request(client, request, [&](const json& reply) { replies.push_back(reply); });
    if (replies.size() != 1) return json{{"replies", replies.size()}};
    return replies.front();
  }

  static json enable(int port, const json& legacy = nullptr) {
    return json{{"version", 1}, {"operation", "enable"}, {"port", port}, {"legacy", legacy}};
  }
  static json restore(const json& legacy = nullptr) {
    return json{
        {"version", 1}, {"operation", "restore"}, {"legacy", legacy}, {"legacyOnly", false}};
  }
  static json ok(int active) { return json{{"version", 1}, {"active", active}}; }
  static json failure(std::string_view text) { return json{{"error", std::string(text)}}; }

  brelvo::testing::TempDir dir;
  std::shared_ptr<FileStoreFaults> faults;
  std::unique_ptr<NetPrefs> prefs;
  ManualClock clock;
  RecordingOlder older;
  std::optional<int> exit_status;
  std::vector<std::string> log;
  std::map<ClientId, bool> accepted;
  std::unique_ptr<Helper> helper;
};

}  // namespace brelvo::helper::testing
