#pragma once
// The system-proxy client's calls as jobs for the blocking pool (run_job in
// app/blocking_job.h): named function objects, never lambdas inside a
// co_await.
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "system_proxy/client.h"

namespace brelvo::app {

struct RestoreJob {
  std::shared_ptr<system_proxy::Client> client;
  Result<> operator()() { return client->restore(); }
};

// Points the system proxy at the loopback listener on `port`.
struct EnableJob {
  std::shared_ptr<system_proxy::Client> client;
  std::uint16_t port;
  Result<> operator()() { return client->enable(system_proxy::kLoopbackHost, port); }
};

struct StatusJob {
  std::shared_ptr<system_proxy::Client> client;
  Result<nlohmann::json> operator()() { return client->status(); }
};

struct OpenSettingsJob {
  std::shared_ptr<system_proxy::Client> client;
  Result<> operator()() { return client->open_settings(); }
};

}  // namespace brelvo::app
