#pragma once
// The helper bridge: one JSON request text in, one compact JSON reply text
// out. It answers "status", "openSettings" and "prepare" itself from the
// helper's systemd unit state and sends "enable" and "restore" to the
// privileged helper over its socket (helper_socket.h).
//
// The connection that carried a successful "enable" stays open: it is the
// helper's lease on the proxy session, which the helper keeps applied until
// a "restore" arrives on it or the connection ends (this process exits).
// Any failed exchange and every "restore" close the connection.
//
// Thread-safe: calls are serialised by the bridge's own lock, and each blocks
// for as long as the helper takes (the deadline, 15 s, at most per request).
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system_proxy/helper_socket.h"
#include "system_proxy/service_state.h"

namespace brelvo::system_proxy {

struct BridgeConfig {
  HelperEndpoint endpoint = installed_endpoint();
  std::filesystem::path unit_root = installed_unit_root();
  // Opens the approval page; started with the page's path as its argument.
  std::string opener = "/usr/bin/xdg-open";
  // Where the approval page is written; empty: the application data directory.
  std::filesystem::path page_dir;
  // This program, named in the install command; empty: /proc/self/exe.
  std::filesystem::path app_path;
  // Whether no enabled HTTP or HTTPS proxy of this machine points at a
  // loopback address; a restore of the earlier edition's backup alone may
  // then wait for the helper. Empty: this cannot be told here (false).
  std::function<bool()> no_loopback_proxy;
  // Longest wait for one helper exchange, retry included.
  std::chrono::milliseconds deadline{15000};
  // A helper that ended the connection without a reply (refused while it
  // retires) is tried once more after `retry_delay`; a helper that is not
  // listening yet is waited for until `retry_window` after the failure.
  std::chrono::milliseconds retry_delay{300};
  std::chrono::milliseconds retry_window{1000};
};

class Bridge {
 public:
  explicit Bridge(BridgeConfig config = {});

  // Answers one request. Every failure is a reply {"error": text}; a text
  // that is not a JSON object with a known "operation" gets "未知系统代理操作".
  std::string request(std::string_view request_text);

  // Whether a connection to the helper (the session lease) is open.
  bool holds_connection() const;

 private:
  nlohmann::json answer(const nlohmann::json& request);
  nlohmann::json prepare() const;
  nlohmann::json open_settings() const;
  nlohmann::json restore(const nlohmann::json& request);
  nlohmann::json exchange(const nlohmann::json& request);
  Result<std::string, SocketFault> attempt(
      const std::string& text, Deadline deadline,
      std::optional<std::chrono::steady_clock::time_point> wait_for_listener);

  const BridgeConfig config_;
  mutable std::mutex mutex_;
  std::optional<HelperSocket> connection_;  // guarded by mutex_
};

}  // namespace brelvo::system_proxy
