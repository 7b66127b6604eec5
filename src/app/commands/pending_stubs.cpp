// TEMPORARY: placeholder definitions of command bodies that other branches
// provide (app/commands/proxy_commands.h, app/menu.h, app/web/telemetry.h,
// app/web/changelog.h, proxy::replay, proxy::compose_send), so that this
// branch links and its tests run. Delete this file when those land.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/proxy_commands.h"
#include "app/menu.h"
#include "app/web/changelog.h"
#include "app/web/telemetry.h"
#include "base/result.h"
#include "model/flow.h"
#include "model/records.h"
#include "proxy/listener/runtime.h"

namespace brelvo::proxy {
boost::asio::awaitable<Result<model::Flow>> replay(std::shared_ptr<store::Store>, model::Flow) {
  co_return Error{"not built yet"};
}
boost::asio::awaitable<Result<model::Flow>> compose_send(std::shared_ptr<store::Store>,
                                                         model::ComposeRequest) {
  co_return Error{"not built yet"};
}
}  // namespace brelvo::proxy

namespace brelvo::app {

boost::asio::awaitable<Result<>> start_proxy(std::shared_ptr<Desktop>, std::uint16_t) {
  co_return Error{"not built yet"};
}
boost::asio::awaitable<Result<>> stop_proxy(std::shared_ptr<Desktop>) {
  co_return Error{"not built yet"};
}
std::string proxy_status(Desktop& desktop) {
  const std::uint16_t port = desktop.state.proxy->port.load();
  return "{\"running\":false,\"host\":\"0.0.0.0\",\"port\":" + std::to_string(port) +
         ",\"captured\":0}";
}
boost::asio::awaitable<Result<>> enable_system_proxy(std::shared_ptr<Desktop>) {
  co_return Error{"not built yet"};
}
boost::asio::awaitable<Result<>> restore_system_proxy(std::shared_ptr<Desktop>) {
  co_return Error{"not built yet"};
}
boost::asio::awaitable<Result<nlohmann::json>> system_proxy_helper_status(
    std::shared_ptr<Desktop>) {
  co_return Error{"not built yet"};
}
boost::asio::awaitable<Result<>> open_system_proxy_helper_settings(std::shared_ptr<Desktop>) {
  co_return Error{"not built yet"};
}
Result<> set_auto_system_proxy(Desktop&, bool) { return Error{"not built yet"}; }

Result<> open_aux_window(Desktop&, std::string_view) { return Error{"not built yet"}; }
Result<> set_application_language(Desktop&, std::string_view) { return Error{"not built yet"}; }
boost::asio::awaitable<Result<>> sync_window_appearance(std::shared_ptr<Desktop>, std::string,
                                                        std::optional<std::string>) {
  co_return Error{"not built yet"};
}

namespace telemetry {
boost::asio::awaitable<Result<>> send_event(const WebSettings&, std::string, std::string,
                                            std::string, nlohmann::json) {
  co_return Error{"not built yet"};
}
}  // namespace telemetry

namespace changelog {
boost::asio::awaitable<Result<nlohmann::json>> fetch(const WebSettings&) {
  co_return Error{"not built yet"};
}
}  // namespace changelog

}  // namespace brelvo::app
