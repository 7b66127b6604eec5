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

}  // namespace brelvo::testing
