#pragma once
// A real traffic store in a private temporary data directory, for the
// WebSocket and server-sent-event tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/flow.h"
#include "store/store.h"
#include "support/temp_store.h"

namespace brelvo::testing::ws {

class WsStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { temp_.open(); }
  void TearDown() override { temp_.store_.reset(); }

  store::Store& store() { return *temp_.store_; }
  const std::filesystem::path& dir() const { return temp_.base(); }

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
  TempStore temp_;
};

}  // namespace brelvo::testing::ws
