#pragma once
// The system-proxy client over the helper bridge. It builds the bridge's
// requests and keeps two files in the application data directory so that a
// later run can finish what an earlier one began:
//   system-proxy-session       the byte "1": a session with the helper may
//                              be open (written before the enable request,
//                              removed by a completed restore);
//   system-proxy-backup.json   the proxy settings an earlier edition saved;
//                              never written here, handed to the helper with
//                              the next enable or restore and then removed.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "system_proxy/client.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {

inline constexpr std::string_view kSessionMarkerFile = "system-proxy-session";
inline constexpr std::string_view kLegacyBackupFile = "system-proxy-backup.json";

// One bridge request: the compact JSON request text in, the reply text out;
// an empty reply means the bridge gave none.
using BridgeCall = std::function<std::string(const std::string& request_text)>;

// Serialises the client's operations, waits for the helper included. An
// operation that ends by an exception breaks the lock for good: every later
// operation fails with texts::kLockBroken.
class OperationLock {
 public:
  // The lock every client of this process shares.
  static std::shared_ptr<OperationLock> process_wide();

  // Runs `body` (returning a Result) holding the lock.
  template <class Body>
  auto run(Body&& body) -> decltype(body()) {
    std::lock_guard lock(mutex_);
    if (broken_) return Error{std::string(texts::kLockBroken)};
    BreakUnlessDone guard{broken_};
    auto result = body();
    guard.done = true;
    return result;
  }

 private:
  struct BreakUnlessDone {
    bool& broken;
    bool done = false;
    ~BreakUnlessDone() {
      if (!done) broken = true;
    }
  };
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
};

struct HelperClientOptions {
  BridgeCall bridge;
  // The application data directory; empty: platform::data_dir(), created
  // when missing, located again at each call.
  std::filesystem::path data_dir;
  std::shared_ptr<OperationLock> lock = OperationLock::process_wide();
};

// The client. Errors are the bridge's or helper's reply text, the texts of
// texts.h, or the file system's and JSON reader's own texts.
std::shared_ptr<Client> helper_client(HelperClientOptions options);

}  // namespace brelvo::system_proxy
