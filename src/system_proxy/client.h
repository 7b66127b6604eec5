#pragma once
// The application's side of pointing the system's HTTP and HTTPS proxy at
// the listener and giving the user's settings back. Every call blocks while
// it waits for the privileged helper (about 15 s at most per exchange), so
// callers run them on the blocking pool; the exit path calls restore()
// directly. Implementations serialize their calls with one process-wide lock
// and are thread-safe.
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "helper_protocol/protocol.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {

// The host the system proxy may point at; anything else is refused at once.
inline constexpr std::string_view kLoopbackHost = helper_protocol::kProxyHost;
inline constexpr std::string_view kInvalidListenerText = texts::kInvalidListener;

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

// The client this build uses: helper_client() (helper_client.h) over a
// Bridge with the installed configuration and the application data directory.
std::shared_ptr<Client> default_client();

}  // namespace brelvo::system_proxy
