#pragma once
// A real store in a private data directory for one test: BRELVO_DATA_DIR
// points at a fresh temporary directory while the object lives, so the
// store's data sits in <base>/brelvo and nothing outside is touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace brelvo::testing {

class TempStore {
 public:
  TempStore() { ::setenv("BRELVO_DATA_DIR", dir_.path().c_str(), 1); }
  ~TempStore() {
    store_.reset();
    ::unsetenv("BRELVO_DATA_DIR");
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  // The empty directory BRELVO_DATA_DIR names.
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return base() / "brelvo"; }
  std::filesystem::path db_path() const { return data_dir() / "brelvo.db"; }

  // Opens (or reopens) the store; on an error fails the test and throws so
  // the caller goes no further.
  store::Store& open() {
    store_.reset();
    auto opened = store::Store::open();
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
