// Argument reading and replies around command bodies that live elsewhere:
// the proxy and system-proxy commands, windows and language, analytics and
// the changelog, and the repeat and compose commands of the proxy engine.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/commands/command_bodies.h"
#include "app/commands/proxy_commands.h"
#include "app/menu.h"
#include "app/web/changelog.h"
#include "app/web/telemetry.h"
#include "model/flow.h"
#include "model/records.h"
#include "proxy/forward/compose_send.h"
#include "proxy/forward/replay.h"
#include "store/store.h"

namespace brelvo::app::commands {
namespace {

namespace net = boost::asio;

// Writes a JSON value of another component compactly.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Finds the flow among the newest 2000 on the blocking pool.
struct FindFlowJob {
  std::shared_ptr<store::Store> store;
  std::string id;
  Result<model::Flow> operator()() {
    auto listed = store->flows("");
    store.reset();
    if (!listed) return std::move(listed).take_error();
    for (model::Flow& flow : listed->flows) {
      if (flow.id == id) return std::move(flow);
    }
    return Error{"flow not found"};
  }
};

}  // namespace

Answer proxy_status(Desktop& desktop, const Args&) { return app::proxy_status(desktop); }

Answer set_auto_system_proxy(Desktop& desktop, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::move(enabled).take_error();
  return null_or_error(app::set_auto_system_proxy(desktop, *enabled));
}

Answer open_aux_window(Desktop& desktop, const Args& args) {
  auto label = args.text("label");
  if (!label) return std::move(label).take_error();
  return null_or_error(app::open_aux_window(desktop, *label));
}

Answer set_application_language(Desktop& desktop, const Args& args) {
  auto locale = args.text("locale");
  if (!locale) return std::move(locale).take_error();
  return null_or_error(app::set_application_language(desktop, *locale));
}

net::awaitable<Answer> start_proxy(std::shared_ptr<Desktop> desktop, std::string, Args args) {
  auto port = args.port("port");
  if (!port) co_return std::move(port).take_error();
  auto started = co_await app::start_proxy(std::move(desktop), *port);
  co_return null_or_error(started);
}

net::awaitable<Answer> stop_proxy(std::shared_ptr<Desktop> desktop, std::string, Args) {
  auto stopped = co_await app::stop_proxy(std::move(desktop));
  co_return null_or_error(stopped);
}

net::awaitable<Answer> enable_system_proxy(std::shared_ptr<Desktop> desktop, std::string, Args) {
  auto enabled = co_await app::enable_system_proxy(std::move(desktop));
  co_return null_or_error(enabled);
}

net::awaitable<Answer> restore_system_proxy(std::shared_ptr<Desktop> desktop, std::string, Args) {
  auto restored = co_await app::restore_system_proxy(std::move(desktop));
  co_return null_or_error(restored);
}

net::awaitable<Answer> system_proxy_helper_status(std::shared_ptr<Desktop> desktop, std::string,
                                                  Args) {
  auto status = co_await app::system_proxy_helper_status(std::move(desktop));
  if (!status) co_return std::move(status).take_error();
  co_return compact(*status);
}

net::awaitable<Answer> open_system_proxy_helper_settings(std::shared_ptr<Desktop> desktop,
                                                         std::string, Args) {
  auto opened = co_await app::open_system_proxy_helper_settings(std::move(desktop));
  co_return null_or_error(opened);
}

net::awaitable<Answer> sync_window_appearance(std::shared_ptr<Desktop> desktop, std::string window,
                                              Args args) {
  auto theme = args.optional_text("theme");
  if (!theme) co_return std::move(theme).take_error();
  auto synced = co_await app::sync_window_appearance(std::move(desktop), std::move(window),
                                                     std::move(*theme));
  co_return null_or_error(synced);
}

net::awaitable<Answer> send_telemetry_event(std::shared_ptr<Desktop> desktop, std::string,
                                            Args args) {
  auto api_key = args.text("apiKey");
  if (!api_key) co_return std::move(api_key).take_error();
  auto distinct_id = args.text("distinctId");
  if (!distinct_id) co_return std::move(distinct_id).take_error();
  auto event = args.text("event");
  if (!event) co_return std::move(event).take_error();
  auto properties = args.object("properties");
  if (!properties) co_return std::move(properties).take_error();
  // `desktop` keeps the settings alive for the whole send.
  auto sent =
      co_await telemetry::send_event(desktop->web, std::move(*api_key), std::move(*distinct_id),
                                     std::move(*event), std::move(*properties));
  co_return null_or_error(sent);
}

net::awaitable<Answer> fetch_update_changelog(std::shared_ptr<Desktop> desktop, std::string, Args) {
  auto fetched = co_await changelog::fetch(desktop->web);
  if (!fetched) co_return std::move(fetched).take_error();
  co_return compact(*fetched);
}

net::awaitable<Answer> repeat_flow(std::shared_ptr<Desktop> desktop, std::string, Args args) {
  auto id = args.text("id");
  if (!id) co_return std::move(id).take_error();
  FindFlowJob job{desktop->state.store, std::move(*id)};
  auto found = co_await run_job(std::move(job));
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return std::move(*found).take_error();
  std::shared_ptr<store::Store> store = desktop->state.store;
  auto repeated = co_await proxy::replay(std::move(store), std::move(**found));
  if (!repeated) co_return std::move(repeated).take_error();
  co_return std::string("null");
}

net::awaitable<Answer> compose_request(std::shared_ptr<Desktop> desktop, std::string, Args args) {
  auto request = args.compose_request("request");
  if (!request) co_return std::move(request).take_error();
  std::shared_ptr<store::Store> store = desktop->state.store;
  auto sent = co_await proxy::compose_send(std::move(store), std::move(*request));
  if (!sent) co_return std::move(sent).take_error();
  co_return sent->to_json();
}

}  // namespace brelvo::app::commands
