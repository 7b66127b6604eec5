#pragma once
// Serialises every change to the authority's two files: a process-wide mutex
// and an exclusive flock on "brelvo-ca.lock" in the certificates directory,
// held together for the life of the object. Holders re-check what they found
// before taking it. When the lock file cannot be opened the mutex alone
// guards; the writes that follow then report their own errors.
#include <filesystem>
#include <mutex>

namespace brelvo::certificate {

class PairLock {
 public:
  explicit PairLock(const std::filesystem::path& certificate_dir);
  ~PairLock();
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

 private:
  std::unique_lock<std::mutex> guard_;
  int fd_ = -1;
};

}  // namespace brelvo::certificate
