#pragma once
// Time for the certificate authority's check of settled files, moved on
// instead of waited for: advance() runs the authority's clock ahead of the
// wall clock, and stamp() gives a file just written the modification time
// that clock reads, as a file written after that wait would have. The
// clock is put back when this ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "certificate/certificate.h"

namespace brelvo::testing {

class SettleClock {
 public:
  SettleClock() = default;
  SettleClock(const SettleClock&) = delete;
  SettleClock& operator=(const SettleClock&) = delete;
  ~SettleClock() { certificate::set_settle_clock_ahead({}); }

  void advance(std::chrono::nanoseconds by) {
    ahead_ += by;
    certificate::set_settle_clock_ahead(ahead_);
  }

  // Sets the modification time of `file` to the moved clock's now.
  void stamp(const std::filesystem::path& file) const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto moved =
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + ahead_;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moved);
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.count()), static_cast<long>((moved - seconds).count())}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
      throw std::system_error(errno, std::generic_category(), "utimensat " + file.string());
  }

 private:
  std::chrono::nanoseconds ahead_{0};
};

}  // namespace brelvo::testing
