#pragma once
// A real traffic store in a private temporary data directory, for the
// WebSocket and server-sent-event tests. The store finds its directory
// through BRELVO_DATA_DIR, which the fixture sets for the test's duration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/flow.h"
#include "platform/temp_dir.h"
#include "store/store.h"

namespace brelvo::testing::ws {

class WsStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("BRELVO_DATA_DIR", dir_.path().c_str(), 1);
    auto opened = store::Store::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = opened.value();
  }
  void TearDown() override {
    store_.reset();
    ::unsetenv("BRELVO_DATA_DIR");
  }

  store::Store& store() { return *store_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 public:
  // A stored WebSocket flow record with the given id.
  static model::Flow flow(const std::string& id, std::int64_t started = 1700000000000) {
    model::Flow f;
    f.id = id;
    f.method = "GET";
    f.scheme = "wss";
    f.host = "example.com";
    f.port = 443;
    f.path = "/socket";
    f.started_at = started;
    f.websocket = true;
    f.status = 101;
    return f;
  }

 protected:
  TempDir dir_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace brelvo::testing::ws
