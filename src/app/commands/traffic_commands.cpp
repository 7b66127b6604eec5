// The traffic commands that run on the main thread: listing, reading,
// flagging and deleting stored flows, their WebSocket messages and event
// streams, the client applications and the database's size.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/commands/command_bodies.h"
#include "client_app/commands.h"
#include "har/websocket_export.h"
#include "model/json_writer.h"
#include "platform/unicode.h"
#include "proxy/sse/sse_parse.h"
#include "store/store.h"

namespace brelvo::app::commands {
namespace {

// The flags a flow may carry, in the order the error text lists them.
constexpr std::array<std::string_view, 7> kFlags{"red",  "orange", "yellow", "green",
                                                 "blue", "purple", "gray"};

// None clears; blank text clears; otherwise exactly one of kFlags after
// trimming.
Result<std::optional<std::string>> checked_flag(const std::optional<std::string>& flag) {
  if (!flag) return std::optional<std::string>();
  const std::string_view trimmed = platform::trim_unicode_whitespace(*flag);
  if (trimmed.empty()) return std::optional<std::string>();
  for (std::string_view known : kFlags) {
    if (trimmed == known) return std::optional<std::string>(std::string(trimmed));
  }
  std::string listed;
  for (std::string_view known : kFlags) {
    if (!listed.empty()) listed += ", ";
    listed += known;
  }
  return Error{"unknown flag \"" + std::string(trimmed) + "\"; expected one of " + listed};
}

}  // namespace

Answer list_flows(Desktop& desktop, const Args& args) {
  auto query = args.text("query");
  if (!query) return std::move(query).take_error();
  auto list = desktop.state.store->flows(*query);
  if (!list) return std::move(list).take_error();
  return list->body();
}

Answer list_flow_summaries(Desktop& desktop, const Args& args) {
  auto query = args.text("query");
  if (!query) return std::move(query).take_error();
  // The store's summary listing: flows(query) with every body emptied.
  auto body = desktop.state.store->list_flow_summaries_body(*query);
  if (!body) return std::move(body).take_error();
  return std::move(body).value();
}

Answer get_flow(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto flow = desktop.state.store->flow_by_id(*id);
  if (!flow) return std::move(flow).take_error();
  if (!*flow) return std::string("null");
  return (*flow)->to_json();
}

Answer delete_flow(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  return null_or_error(desktop.state.store->delete_flow(*id));
}

Answer set_flow_meta(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto flag = args.optional_text("flag");
  if (!flag) return std::move(flag).take_error();
  auto comment = args.text("comment");
  if (!comment) return std::move(comment).take_error();
  auto checked = checked_flag(*flag);
  if (!checked) return std::move(checked).take_error();
  return null_or_error(desktop.state.store->set_flow_meta(*id, *checked, *comment));
}

Answer list_websocket_messages(Desktop& desktop, const Args& args) {
  auto flow_id = args.text("flowId");
  if (!flow_id) return std::move(flow_id).take_error();
  auto messages = desktop.state.store->websocket_messages(*flow_id);
  if (!messages) return std::move(messages).take_error();
  std::string out;
  model::json::append_record_list(out, *messages);
  return out;
}

Answer parse_sse(Desktop& desktop, const Args& args) {
  auto flow_id = args.text("flowId");
  if (!flow_id) return std::move(flow_id).take_error();
  auto parsed = proxy::parse_sse(*desktop.state.store, *flow_id);
  if (!parsed) return std::move(parsed).take_error();
  return parsed->body();
}

Answer export_ws_messages(Desktop& desktop, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto flow_id = args.text("flowId");
  if (!flow_id) return std::move(flow_id).take_error();
  auto exported = har::export_ws_messages(*desktop.state.store, *path, *flow_id);
  if (!exported) return std::move(exported).take_error();
  return exported->body();
}

Answer list_client_apps(Desktop&, const Args& args) {
  auto ids = args.text_list("ids");
  if (!ids) return std::move(ids).take_error();
  return client_app::commands::list_client_apps(*ids);
}

Answer database_stats(Desktop& desktop, const Args&) {
  auto stats = desktop.state.store->database_stats();
  if (!stats) return std::move(stats).take_error();
  return stats->body();
}

}  // namespace brelvo::app::commands
