#include "command_harness.h"

#include <future>
#include <utility>

#include <boost/asio/post.hpp>

#include "app/commands/dispatcher.h"
#include "app/diagnostic_log.h"
#include "platform/shell/shell.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"
#include "support/wait.h"

namespace brelvo::testing {

namespace net = boost::asio;

CommandHarness::CommandHarness() {
  data_env_.emplace("BRELVO_DATA_DIR", temp_.base().string());
  // The process-wide log writer follows the variable: it computes the log's
  // path for every record.
  app::diagnostic_log::init();
  temp_.open();
  desktop_ = std::make_shared<app::Desktop>();
  desktop_->state.store = temp_.store_;
  desktop_->state.proxy = std::make_shared<proxy::ProxyRuntime>();
  desktop_->state.breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>();
  desktop_->main = main_io_.get_executor();
  desktop_->runtime = runtime_io_.get_executor();
  main_work_.emplace(main_io_.get_executor());
  runtime_work_.emplace(runtime_io_.get_executor());
  threads_.emplace_back([this] { main_io_.run(); });
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { runtime_io_.run(); });
}

CommandHarness::~CommandHarness() {
  main_work_.reset();
  runtime_work_.reset();
  for (std::thread& thread : threads_) join_within(thread, "the command threads to end");
  desktop_.reset();
  temp_.store_.reset();
  data_env_.reset();
}

CallResult CommandHarness::invoke(std::string command, nlohmann::json args, bool bytes_payload) {
  auto answered = std::make_shared<std::promise<CallResult>>();
  auto future = answered->get_future();
  platform::shell::Reply reply(command, [answered](bool ok, std::string text) {
    answered->set_value(CallResult{ok, std::move(text)});
  });
  platform::shell::CommandCall call{command, std::move(args), bytes_payload, "main", reply};
  // As the shell does: the handler runs on the main thread, and an unknown
  // command is rejected with the shell's own text.
  net::post(main_io_, [desktop = desktop_, call = std::move(call), reply, command]() mutable {
    if (!app::dispatch_command(desktop, std::move(call))) {
      reply.fail("Command " + command + " not found");
    }
  });
  if (!wait_ready(future, "the answer to " + command)) return CallResult{false, "no answer"};
  return future.get();
}

CallResult CommandHarness::call(std::string command, nlohmann::json args) {
  return invoke(std::move(command), std::move(args), false);
}

CallResult CommandHarness::call_with_bytes(std::string command) {
  return invoke(std::move(command), nlohmann::json::object(), true);
}

nlohmann::json CommandHarness::value(std::string command, nlohmann::json args) {
  const std::string name = command;
  const CallResult result = call(std::move(command), std::move(args));
  EXPECT_TRUE(result.ok) << name << ": " << result.text;
  if (!result.ok) return nullptr;
  return nlohmann::json::parse(result.text);
}

}  // namespace brelvo::testing
