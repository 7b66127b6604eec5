#include <atomic>
#include <utility>

#include "shell/shell.h"

namespace brelvo::shell {

struct Reply::State {
  State(std::string name, Answer give_to) : command(std::move(name)), answer(std::move(give_to)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::string command;
  Answer answer;
  std::atomic<bool> answered{false};

  void give(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    answer(ok, std::move(text));
  }

  ~State() {
    if (!answered.load()) answer(false, "command " + command + " ended without an answer");
  }
};

Reply::Reply(std::string command, Answer answer)
    : state_(std::make_shared<State>(std::move(command), std::move(answer))) {}

void Reply::ok(std::string json_value) const { state_->give(true, std::move(json_value)); }

void Reply::fail(std::string text) const { state_->give(false, std::move(text)); }

}  // namespace brelvo::shell
