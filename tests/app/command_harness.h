#pragma once
// Calling the page's commands in tests, the way a page does: by name with a
// JSON object of arguments, waiting (bounded) for the one answer. Every call
// of the command tests goes through CommandHarness::call, so the transport
// underneath (today dispatch_command on a main thread of our own) can be
// swapped without touching the tests.
//
// The desktop it serves: a real store in a private temporary directory,
// BRELVO_DATA_DIR pointed at that directory (certificates and diagnostic
// logs stay inside it), a proxy runtime record, a breakpoint queue, no
// shell, a main thread and an async runtime of two threads.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace brelvo::testing {

// The answer to one call: the JSON value as text when `ok`, else the
// rejection's text (an unknown command: "Command {name} not found").
struct CallResult {
  bool ok = false;
  std::string text;
};

class CommandHarness {
 public:
  CommandHarness();
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Calls `command` with `args` and waits for its answer.
  CallResult call(std::string command, nlohmann::json args = nlohmann::json::object());
  // The same call carrying raw bytes instead of an argument object.
  CallResult call_with_bytes(std::string command);

  // The answer's value parsed, failing the test when the call was rejected.
  nlohmann::json value(std::string command, nlohmann::json args = nlohmann::json::object());

  store::Store& store() { return *temp_.store_; }
  app::Desktop& desktop() { return *desktop_; }
  // BRELVO_DATA_DIR: the base of the data directory.
  const std::filesystem::path& base() const { return temp_.base(); }
  std::filesystem::path log_dir() const { return temp_.data_dir() / "logs"; }

 private:
  CallResult invoke(std::string command, nlohmann::json args, bool bytes_payload);

  TempStore temp_;
  std::optional<ScopedEnv> data_env_;
  std::shared_ptr<app::Desktop> desktop_;
  boost::asio::io_context main_io_;
  boost::asio::io_context runtime_io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      main_work_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      runtime_work_;
  std::vector<std::thread> threads_;
};

}  // namespace brelvo::testing
