#include "command_harness.h"

#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>

#include "app/commands/dispatcher.h"
#include "app/menu.h"
#include "context/context.h"
#include "support/wait.h"

namespace brelvo::testing {

namespace net = boost::asio;

CommandHarness::CommandHarness() {
  shell::Options options;
  options.app_version = "0.1.48";
  options.windows = context::windows();
  options.permissions = context::permissions();
  options.state_dir = data_dir() / "run";
  std::filesystem::create_directories(options.state_dir);
  options.main = desktop->main;
  options.on_command = [target = desktop](shell::CommandCall call) {
    return app::dispatch_command(target, std::move(call));
  };
  options.on_menu = [target = desktop](const std::string& id) { app::on_menu_event(*target, id); };
  auto started = shell::Shell::start(std::move(options));
  if (!started) {
    ADD_FAILURE() << started.error();
    throw std::runtime_error(started.error());
  }
  shell_ = std::move(started).value();
  desktop->shell = shell_.get();
  shell_->set_menu(app::build_app_menu(false), "en");
  page_ = ShellClient::open(shell_->port(), shell_->token(), "main");
}

CommandHarness::~CommandHarness() {
  page_.reset();
  shell_->stop();
}

CallResult CommandHarness::call(std::string command, nlohmann::json args) {
  auto answer = page_->invoke(command, args);
  return CallResult{answer.ok, std::move(answer.text)};
}

CallResult CommandHarness::call_with_bytes(std::string command) {
  auto answered = std::make_shared<std::promise<CallResult>>();
  auto future = answered->get_future();
  shell::Reply reply(command, [answered](bool ok, std::string text) {
    answered->set_value(CallResult{ok, std::move(text)});
  });
  shell::CommandCall call{command, nlohmann::json::object(), true, "main", reply};
  net::post(desktop->main, [target = desktop, call = std::move(call), reply, command]() mutable {
    if (!app::dispatch_command(target, std::move(call)))
      reply.fail("Command " + command + " not found");
  });
  if (!wait_ready(future, "the answer to " + command)) return CallResult{false, "no answer"};
  return future.get();
}

nlohmann::json CommandHarness::value(std::string command, nlohmann::json args) {
  const std::string name = command;
  const CallResult result = call(std::move(command), std::move(args));
  EXPECT_TRUE(result.ok) << name << ": " << result.text;
  if (!result.ok) return nullptr;
  return nlohmann::json::parse(result.text);
}

}  // namespace brelvo::testing
