#pragma once
// Calling the page's commands in tests the way a page does: over the page's
// WebSocket to a real interface server, by name with a JSON object of
// arguments, waiting (bounded) for the one answer.
//
// The desktop it serves is a DesktopFixture (support/desktop_fixture.h) with
// the application's windows and grants; the main window's page is connected.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "support/desktop_fixture.h"
#include "support/shell_client.h"

namespace brelvo::testing {

// The answer to one call: the JSON value as text when `ok`, else the
// rejection's text (an unknown command: "Command {name} not found").
struct CallResult {
  bool ok = false;
  std::string text;
};

class CommandHarness : public DesktopFixture {
 public:
  CommandHarness();
  ~CommandHarness();

  // Calls `command` with `args` from the main window's page and waits.
  CallResult call(std::string command, nlohmann::json args = nlohmann::json::object());
  // The same call carrying raw bytes instead of an argument object; a page's
  // socket carries only JSON, so this goes to the dispatcher directly.
  CallResult call_with_bytes(std::string command);

  // The answer's value parsed, failing the test when the call was rejected.
  nlohmann::json value(std::string command, nlohmann::json args = nlohmann::json::object());

  store::Store& store() { return *desktop->state.store; }
  app::Desktop& desktop_state() { return *desktop; }
  const std::filesystem::path& base() const { return data_dir(); }
  std::filesystem::path log_dir() const { return data_dir() / "brelvo" / "logs"; }
  shell::Shell& shell() { return *shell_; }
  ShellClient& page() { return *page_; }

 private:
  std::unique_ptr<shell::Shell> shell_;
  std::unique_ptr<ShellClient> page_;
};

}  // namespace brelvo::testing
