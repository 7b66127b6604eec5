#pragma once
// Bounded waits for tests. Each wait gives up after a limit that only a
// broken test reaches, fails the test with a message saying what it waited
// for, and returns (or throws, where there is no value to give) so that the
// test ends instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace brelvo::testing {

// How long any single wait of a test may take.
inline constexpr std::chrono::seconds kWaitLimit{20};

// Waits until `future` (a std::future or std::shared_future) is ready; false (and a failure naming
// `what`) when `limit` passed first.
template <class Future>
bool wait_ready(const Future& future, const std::string& what,
                std::chrono::steady_clock::duration limit = kWaitLimit) {
  if (future.wait_for(limit) == std::future_status::ready) return true;
  ADD_FAILURE() << "gave up waiting for " << what;
  return false;
}

// The value of `future`, waiting for it; on time-out fails the test and
// throws.
template <class T>
T get_within(std::future<T>& future, const std::string& what,
             std::chrono::steady_clock::duration limit = kWaitLimit) {
  if (!wait_ready(future, what, limit)) throw std::runtime_error("gave up waiting for " + what);
  return future.get();
}

// Waits on `cv` (with `lock` held on its mutex) until `done()` holds; false
// (and a failure naming `what`) when `limit` passed first.
template <class Predicate>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Predicate done,
                const std::string& what, std::chrono::steady_clock::duration limit = kWaitLimit) {
  if (cv.wait_for(lock, limit, std::move(done))) return true;
  ADD_FAILURE() << "gave up waiting for " << what;
  return false;
}

// Checks `done()` every `interval` until it holds; false (and a failure
// naming `what`) when `limit` passed first. For states that give no event to
// wait on.
template <class Predicate>
bool poll_until(Predicate done, const std::string& what,
                std::chrono::steady_clock::duration limit = kWaitLimit,
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "gave up waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// Joins `thread`, which is about to end; when it has not ended within
// `limit` the test fails and the process ends, since a thread that is
// still running cannot be left behind.
inline void join_within(std::thread& thread, const std::string& what,
                        std::chrono::steady_clock::duration limit = kWaitLimit) {
  if (!thread.joinable()) return;
  auto ended = std::async(std::launch::async, [&thread] { thread.join(); });
  if (ended.wait_for(limit) == std::future_status::ready) return;
  ADD_FAILURE() << "gave up waiting for " << what;
  std::fprintf(stderr, "gave up waiting for %s\n", what.c_str());
  std::_Exit(1);
}

}  // namespace brelvo::testing
