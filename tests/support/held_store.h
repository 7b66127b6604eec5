#pragma once
// A slow store, for tests of what waits for it: holds the store's connection
// with an export walk, on a thread of its own, until released, so that its
// writer cannot commit. The store needs a flow for the walk to stop at.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/result.h"
#include "model/flow.h"
#include "store/store.h"

namespace brelvo::testing {

class HeldConnection {
 public:
  // Returns once the connection is held.
  explicit HeldConnection(store::Store& store) {
    std::promise<void> holding;
    auto held = holding.get_future();
    thread_ = std::thread(
        [&store, released = release_.get_future(), holding = std::move(holding)]() mutable {
          bool first = true;
          auto walk = store.export_foreach("", [&](const model::Flow&) {
            if (first) {
              first = false;
              holding.set_value();
              released.wait_for(std::chrono::seconds(30));
            }
            return Result<>();
          });
          EXPECT_TRUE(walk.ok());
        });
    held.wait();
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  ~HeldConnection() {
    release();
    thread_.join();
  }
  // Lets the walk end; the writer goes on once it has.
  void release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace brelvo::testing
