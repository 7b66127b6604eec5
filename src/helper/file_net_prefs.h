#pragma once
// Network preferences kept in a JSON file:
//   {"services":[{"id":"A","name":"Wi-Fi","enabled":true,"proxies":{...}}, ...]}
// A service without "proxies" carries no proxy settings; "proxies": null
// carries them without a configuration yet. The lock is an exclusive flock
// on "<file>.lock"; commit replaces the file durably; apply copies what is
// committed to the "running" file, which is what the system uses.
#include <filesystem>
#include <memory>

#include "helper/net_prefs.h"

namespace brelvo::helper {

// Failures on demand, for tests: each flag that is set makes that step fail
// with "injected <step> failure". `exit_at_apply` ends the process (status
// 86) in place of applying, as a crash between commit and apply would.
struct FileStoreFaults {
  bool fail_open = false;
  bool fail_lock = false;
  bool fail_set = false;
  bool fail_commit = false;
  bool fail_apply = false;
  bool exit_at_apply = false;
};

struct FileStoreConfig {
  std::filesystem::path path;               // the stored preferences
  std::filesystem::path running;            // the running copy
  std::shared_ptr<FileStoreFaults> faults;  // may be null
};

std::unique_ptr<NetPrefs> file_net_prefs(FileStoreConfig config);

}  // namespace brelvo::helper
