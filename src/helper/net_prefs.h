#pragma once
// The network preferences the helper changes: network services, each with a
// proxy configuration. One session reads them, may take the exclusive lock,
// stage new proxy configurations, commit them (store them durably) and apply
// them (make the running system use what is stored). Dropping a session
// releases its lock and forgets what was staged and not committed.
//
// Sessions are used on the helper's one executor; an implementation need not
// be thread-safe. A session must not outlive the NetPrefs that opened it. Failures are the back
// end's own texts, passed on unchanged.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "helper/proxy_config.h"

namespace brelvo::helper {

struct NetService {
  std::string id;    // stable identifier, the journal's key
  std::string name;  // user-visible; several services may share one
  bool enabled = false;
  bool has_proxies = false;           // the service carries proxy settings at all
  std::optional<ProxyConfig> config;  // none when it carries no configuration yet
};

class NetPrefsSession {
 public:
  virtual ~NetPrefsSession() = default;
  // Waits for the exclusive lock.
  virtual Result<> lock() = 0;
  // Every service, enabled or not, in the back end's order.
  virtual Result<std::vector<NetService>> services() = 0;
  // The proxy configuration of one service as this session sees it (staged
  // values included); none when the service or its configuration is gone.
  virtual Result<std::optional<ProxyConfig>> proxies(const std::string& service_id) = 0;
  // Stages a new configuration for one service.
  virtual Result<> set_proxies(const std::string& service_id, const ProxyConfig& config) = 0;
  virtual Result<> commit() = 0;
  virtual Result<> apply() = 0;
};

class NetPrefs {
 public:
  virtual ~NetPrefs() = default;
  // A new session. `user` is the uid of the peer that asked, when there is
  // one; a back end bound to a user's desktop lists that user's settings.
  virtual Result<std::unique_ptr<NetPrefsSession>> open(std::string_view session_name,
                                                        std::optional<uid_t> user) = 0;
};

}  // namespace brelvo::helper
