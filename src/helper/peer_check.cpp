#include "helper/peer_check.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "helper/durable_file.h"

namespace brelvo::helper {

Result<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
    return Error{"Cannot read the peer's credentials: " + errno_text(errno)};
  return PeerCredentials{cred.pid, cred.uid};
}

Result<> check_peer(const PeerPolicy& policy, const PeerCredentials& peer,
                    const std::filesystem::path& proc_root) {
  if (policy.refused_uids.contains(peer.uid))
    return Error{"peer uid " + std::to_string(peer.uid) + " is refused"};
  if (peer.pid <= 0) return Error{"peer has no process"};
  const auto exe = proc_root / std::to_string(peer.pid) / "exe";
  char target[4096];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target)
    return Error{"peer's executable is unknown"};
  if (std::string(target, static_cast<std::size_t>(n)) != policy.app_path.string())
    return Error{"peer is not the application"};
  struct stat running {};
  struct stat installed {};
  if (::stat(exe.c_str(), &running) != 0 || ::stat(policy.app_path.c_str(), &installed) != 0 ||
      running.st_dev != installed.st_dev || running.st_ino != installed.st_ino)
    return Error{"peer is not the application"};
  if (!S_ISREG(installed.st_mode) || installed.st_uid != policy.app_owner ||
      (installed.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Error{"the application's file is not protected"};
  return {};
}

}  // namespace brelvo::helper
