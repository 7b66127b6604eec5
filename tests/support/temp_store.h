#pragma once
// A real store in a private temporary directory for one test. The database
// sits where the app would put it under a base directory, <base>/brelvo/
// brelvo.db, and the store is opened with that path: the process environment
// is not touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/flow.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace brelvo::testing {

class TempStore {
 public:
  TempStore() = default;
  ~TempStore() { store_.reset(); }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  // The empty base directory.
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return base() / "brelvo"; }
  std::filesystem::path db_path() const { return data_dir() / "brelvo.db"; }

  // Opens (or reopens) the store; on an error fails the test and throws so
  // the caller goes no further.
  store::Store& open() {
    store_.reset();
    auto opened = store::Store::open(db_path());
    if (!opened.ok()) {
      ADD_FAILURE() << "open failed: " << opened.error();
      throw std::runtime_error(opened.error());
    }
    store_ = opened.value();
    return *store_;
  }

  // The open store (null before open()); reset it to close the store.
  std::shared_ptr<store::Store> store_;

 private:
  TempDir dir_;
};

// Returns once the store's writer has let go of every flow handed to it so
// far; fails the test when rows stay queued past the wait limit. A flow is
// readable once its batch is committed, a moment before the writer drops
// that batch's completions, which may hold the executors (strands) of the
// connections that stored them: call this after the io_context's threads
// have stopped and before the io_context goes. Once no row is waiting, a
// write of its own goes into a later batch, and the writer finishes every
// earlier batch before it takes that one.
inline void wait_for_store_writer(store::Store& store) {
  if (!poll_until([&] { return store.flow_backlog_flows() == 0; },
                  "the store's writer to take every flow"))
    return;
  model::Flow barrier;
  barrier.id = "test-writer-barrier";
  barrier.method = "GET";
  barrier.scheme = "http";
  barrier.host = "barrier.test";
  barrier.path = "/";
  EXPECT_TRUE(store.add_flow(barrier).ok());
}

}  // namespace brelvo::testing
