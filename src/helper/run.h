#pragma once
// The helper program around its core: the configuration it runs with, and
// the run itself (listening socket, Helper, signals) on one thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "helper/file_net_prefs.h"
#include "helper/gnome_net_prefs.h"
#include "helper/journal.h"
#include "helper/older_helper.h"
#include "helper/peer_check.h"

namespace brelvo::helper {

enum class Backend { kFile, kGnome };

struct HelperConfig {
  std::filesystem::path socket_path;
  bool socket_activation = true;  // take a socket systemd handed over, when there is one
  PeerPolicy peers;
  JournalConfig journal;
  Backend backend = Backend::kGnome;
  FileStoreConfig file;
  GnomeConfig gnome;
  SystemdOlderHelperConfig older;
  std::chrono::milliseconds idle_limit{20000};
  std::chrono::milliseconds retire_delay{200};
};

// Runs the helper until it finishes; returns its exit status (0 after a good
// restore, 1 when the restore failed or the helper could not start). Log
// lines go to `log`.
int run_helper(const HelperConfig& config, const std::function<void(const std::string&)>& log);

// One line to standard error, which systemd keeps in its journal.
void log_line(const std::string& line);

}  // namespace brelvo::helper
