#pragma once
// The application's side of pointing the system's HTTP and HTTPS proxy at
// the listener and giving the user's settings back. Every call blocks while
// it waits for the privileged helper (about 15 s at most per exchange), so
// callers run them on the blocking pool; the exit path calls restore()
// directly. Implementations serialize their calls with one process-wide lock
// and are thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::system_proxy {

// The host the system proxy may point at; anything else is refused at once.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kInvalidListenerText = "系统代理仅允许有效的本地监听地址";

class Client {
 public:
  virtual ~Client() = default;
  // Points the system proxy at host:port. Only host "127.0.0.1" with a port
  // above 0 is accepted; anything else fails with kInvalidListenerText
  // before any lock is taken.
  virtual Result<> enable(std::string_view host, std::uint16_t port) = 0;
  // Ends a session this or an earlier run left: succeeds at once when there
  // is none. A failure keeps what is needed for a later attempt.
  virtual Result<> restore() = 0;
  // {"status":"ready"}, {"status":"requiresApproval"} or {"status":"notInstalled"}.
  virtual Result<nlohmann::json> status() = 0;
  // Opens what the user needs to approve the helper.
  virtual Result<> open_settings() = 0;
};

// The helper is not installed: status answers notInstalled, enable and
// open_settings fail with the "helper missing" text, restore succeeds at once
// when <data_dir> holds neither the session marker (system-proxy-session)
// nor the older edition's backup (system-proxy-backup.json) and otherwise
// fails with the "helper unavailable, backup kept" text.
std::shared_ptr<Client> no_helper_client(std::filesystem::path data_dir);

// The client this build uses.
std::shared_ptr<Client> default_client();

}  // namespace brelvo::system_proxy
