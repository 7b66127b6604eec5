#pragma once
// Who may talk to the helper: the checks made on a new connection before it
// counts as a client. Plain functions; any thread.
#include <sys/types.h>

#include <filesystem>
#include <set>

#include "base/result.h"

namespace brelvo::helper {

struct PeerPolicy {
  std::set<uid_t> refused_uids{0};  // root peers are refused
  std::filesystem::path app_path;   // the installed application, absolute
  uid_t app_owner = 0;              // the owner that program must have
};

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// The credentials of the peer of a connected Unix socket (SO_PEERCRED).
Result<PeerCredentials> peer_credentials(int fd);

// Accepts a peer whose uid is not refused and whose executable is the
// application: /proc/<pid>/exe names the application's path and is the same
// file, and that file is a regular file owned by the policy's owner and
// writable by neither group nor others. The error says which check failed.
Result<> check_peer(const PeerPolicy& policy, const PeerCredentials& peer,
                    const std::filesystem::path& proc_root = "/proc");

}  // namespace brelvo::helper
