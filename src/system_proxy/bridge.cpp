#include "system_proxy/bridge.h"

#include <system_error>
#include <thread>
#include <utility>

#include "helper_protocol/protocol.h"
#include "platform/paths.h"
#include "system_proxy/settings_page.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace key = helper_protocol::key;
namespace op = helper_protocol::operation;

// Error texts may carry a path in another encoding: bytes that are not UTF-8
// are replaced rather than making the writer throw.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json failure(std::string text) { return json{{key::kError, std::move(text)}}; }

json failure(std::string_view text) { return failure(std::string(text)); }

std::filesystem::path running_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("brelvo") : self;
}

}  // namespace

Bridge::Bridge(BridgeConfig config) : config_(std::move(config)) {}

std::string Bridge::request(std::string_view request_text) {
  const json request = json::parse(request_text.begin(), request_text.end(), nullptr, false);
  std::lock_guard lock(mutex_);
  return compact(answer(request));
}

bool Bridge::holds_connection() const {
  std::lock_guard lock(mutex_);
  return connection_.has_value();
}

json Bridge::answer(const json& request) {
  if (!request.is_object()) return failure(texts::kUnknownOperation);
  const auto operation = request.find(key::kOperation);
  if (operation == request.end() || !operation->is_string())
    return failure(texts::kUnknownOperation);
  const std::string& name = operation->get_ref<const std::string&>();
  if (name == op::kStatus)
    return json{{key::kStatus, service_state_name(service_state(config_.unit_root))}};
  if (name == op::kOpenSettings) return open_settings();
  if (name == op::kPrepare) return prepare();
  if (name == op::kEnable) {
    json prepared = prepare();
    if (prepared.contains(key::kError)) return prepared;
    return exchange(request);
  }
  if (name == op::kRestore) return restore(request);
  return failure(texts::kUnknownOperation);
}

// Approval on this system is enabling the socket unit; nothing is registered.
json Bridge::prepare() const {
  switch (service_state(config_.unit_root)) {
    case ServiceState::ready:
      return json{{key::kStatus, service_state_name(ServiceState::ready)}};
    case ServiceState::requires_approval:
      return failure(texts::kAwaitingApproval);
    case ServiceState::not_installed:
      break;
  }
  return failure(texts::kHelperMissing);
}

json Bridge::open_settings() const {
  std::filesystem::path dir = config_.page_dir;
  if (dir.empty()) {
    auto data = platform::ensure_data_dir();
    if (!data) return failure(data.error());
    dir = std::move(data).value();
  }
  const std::filesystem::path app = config_.app_path.empty() ? running_program() : config_.app_path;
  auto opened = open_settings_page(dir, config_.opener, service_state(config_.unit_root), app);
  if (!opened) return failure(opened.error());
  return json::object();
}

json Bridge::restore(const json& request) {
  if (!connection_ && service_state(config_.unit_root) != ServiceState::ready) {
    const auto legacy_only = request.find(key::kLegacyOnly);
    const bool deferrable = legacy_only != request.end() && legacy_only->is_boolean() &&
                            legacy_only->get<bool>() && config_.no_loopback_proxy &&
                            config_.no_loopback_proxy();
    if (deferrable) return json{{key::kRecoveryDeferred, true}};
    return failure(texts::kHelperUnavailable);
  }
  return exchange(request);
}

json Bridge::exchange(const json& request) {
  const std::string text = compact(request);
  const Deadline deadline = Clock::now() + config_.deadline;
  auto sent = attempt(text, deadline, std::nullopt);
  if (!sent && sent.error().kind == SocketFault::Kind::closed) {
    // A retiring helper refuses by closing; the next one (systemd starts it
    // on the next connect) takes the request.
    connection_.reset();
    const auto failed_at = Clock::now();
    std::this_thread::sleep_until(std::min(failed_at + config_.retry_delay, deadline));
    sent = attempt(text, deadline, std::min(failed_at + config_.retry_window, deadline));
  }
  json reply;
  if (!sent) {
    const SocketFault& fault = sent.error();
    reply = fault.kind == SocketFault::Kind::timed_out
                ? failure(texts::kTimedOut)
                : failure(std::string(texts::kConnectionFailedPrefix) + fault.text);
  } else {
    reply = json::parse(sent.value(), nullptr, false);
    if (!reply.is_object())
      reply = failure(std::string(texts::kConnectionFailedPrefix) +
                      "the helper's reply is not a JSON object");
  }
  if (reply.contains(key::kError) ||
      request.at(key::kOperation).get_ref<const std::string&>() == op::kRestore)
    connection_.reset();
  return reply;
}

Result<std::string, SocketFault> Bridge::attempt(
    const std::string& text, Deadline deadline,
    std::optional<Clock::time_point> wait_for_listener) {
  const auto pause = std::chrono::milliseconds(50);
  while (!connection_) {
    auto connected = HelperSocket::connect(config_.endpoint, deadline);
    if (connected) {
      connection_.emplace(std::move(connected).value());
      break;
    }
    if (connected.error().kind != SocketFault::Kind::unreachable || !wait_for_listener ||
        Clock::now() + pause > *wait_for_listener)
      return std::move(connected).take_error();
    std::this_thread::sleep_for(pause);
  }
  return connection_->exchange(text, deadline);
}

}  // namespace brelvo::system_proxy
