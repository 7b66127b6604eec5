// The rule, breakpoint and settings commands, all on the main thread: one
// call each into the store or the breakpoint queue.
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/commands/command_bodies.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"

namespace brelvo::app::commands {

namespace bp = rules::breakpoint;

Answer list_rules(Desktop& desktop, const Args&) {
  auto rules = desktop.state.store->rules();
  if (!rules) return std::move(rules).take_error();
  std::string out;
  model::json::append_record_list(out, *rules);
  return out;
}

Answer save_rule(Desktop& desktop, const Args& args) {
  auto rule = args.rule("rule");
  if (!rule) return std::move(rule).take_error();
  return null_or_error(desktop.state.store->save_rule(*rule));
}

Answer delete_rule(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  return null_or_error(desktop.state.store->delete_rule(*id));
}

Answer list_breakpoints(Desktop& desktop, const Args&) {
  std::string out;
  bp::serialize_hits(out, desktop.state.breakpoints->list());
  return out;
}

Answer get_breakpoint(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto detail = desktop.state.breakpoints->get(*id);
  if (!detail) return Error{"Breakpoint " + *id + " is no longer waiting"};
  std::string out;
  detail->serialize(out);
  return out;
}

Answer apply_breakpoint(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto edit = args.breakpoint_edit("edit");
  if (!edit) return std::move(edit).take_error();
  return null_or_error(desktop.state.breakpoints->apply(*id, *edit));
}

Answer continue_breakpoint(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  return null_or_error(desktop.state.breakpoints->resolve(*id, bp::Action::Continue));
}

Answer abort_breakpoint(Desktop& desktop, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  return null_or_error(desktop.state.breakpoints->resolve(*id, bp::Action::Abort));
}

Answer get_no_caching_config(Desktop& desktop, const Args&) {
  return desktop.state.store->no_caching_config().body();
}

Answer set_no_caching_config(Desktop& desktop, const Args& args) {
  auto config = args.no_caching_config("cfg");
  if (!config) return std::move(config).take_error();
  return null_or_error(desktop.state.store->set_no_caching_config(*config));
}

Answer get_passthrough(Desktop& desktop, const Args&) {
  const model::PassthroughConfig config{desktop.state.store->passthrough_enabled(),
                                        desktop.state.store->passthrough_domains()};
  return config.body();
}

Answer set_passthrough(Desktop& desktop, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::move(enabled).take_error();
  auto domains = args.text_list("domains");
  if (!domains) return std::move(domains).take_error();
  return null_or_error(desktop.state.store->set_passthrough(*enabled, std::move(*domains)));
}

Answer get_auto_system_proxy(Desktop& desktop, const Args&) {
  const std::optional<bool> preference = desktop.state.store->auto_system_proxy_preference();
  if (!preference) return std::string("null");
  return std::string(*preference ? "true" : "false");
}

}  // namespace brelvo::app::commands
