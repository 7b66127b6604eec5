// The readers of rule targets. The first byte picks the reader, the rest is
// the target (for a map-remote rule: the target, a NUL, the request path).
// A configuration that reads writes out in object form and in array form and
// reads back the same from both; the lenient lookup gives what the reader
// gave or the defaults. A map-remote target that is taken names the URL's
// host and keeps the request path at the end of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "platform/url/url.h"
#include "rules/configs.h"
#include "rules/decision.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace json = brelvo::model::json;
namespace rules = brelvo::rules;
using fuzz::check;

void optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::append_string(out, *value);
  } else {
    out += "null";
  }
}

// The configuration's values in field order, as object members or array
// elements.
class Writer {
 public:
  explicit Writer(bool object) : object_(object) { out_.push_back(object ? '{' : '['); }
  std::string& next(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    if (object_) {
      json::append_string(out_, key);
      out_.push_back(':');
    }
    return out_;
  }
  std::string done() && {
    out_.push_back(object_ ? '}' : ']');
    return std::move(out_);
  }

 private:
  bool object_;
  bool first_ = true;
  std::string out_;
};

std::string write(const rules::RewriteConfig& c, bool object) {
  Writer w(object);
  json::append_pair_list(w.next("setHeaders"), c.set_headers);
  json::append_string_list(w.next("removeHeaders"), c.remove_headers);
  optional_string(w.next("body"), c.body);
  json::append_uint(w.next("delayMs"), c.delay_ms);
  json::append_pair_list(w.next("responseSetHeaders"), c.response_set_headers);
  json::append_string_list(w.next("responseRemoveHeaders"), c.response_remove_headers);
  optional_string(w.next("responseBody"), c.response_body);
  return std::move(w).done();
}

std::string write(const rules::MockConfig& c, bool object) {
  Writer w(object);
  json::append_uint(w.next("status"), c.status);
  json::append_pair_list(w.next("headers"), c.headers);
  json::append_string(w.next("body"), c.body);
  json::append_uint(w.next("delayMs"), c.delay_ms);
  json::append_bool(w.next("disconnect"), c.disconnect);
  return std::move(w).done();
}

std::string write(const rules::ReplyFromFlowConfig& c, bool object) {
  Writer w(object);
  json::append_string(w.next("flowId"), c.flow_id);
  json::append_bool(w.next("refreshTimes"), c.refresh_times);
  return std::move(w).done();
}

std::string write(const rules::BreakpointConfig& c, bool object) {
  Writer w(object);
  const char* stage = c.stage == rules::Stage::Request    ? "request"
                      : c.stage == rules::Stage::Response ? "response"
                                                          : "both";
  json::append_string(w.next("stage"), stage);
  optional_string(w.next("method"), c.method);
  return std::move(w).done();
}

template <class Config, class Read, class OrDefault>
void check_config(std::string_view text, Read read, OrDefault or_default) {
  const auto config = read(text);
  check(or_default(text) == (config ? *config : Config{}));
  if (!config) return;
  for (const bool object : {true, false}) {
    const auto again = read(write(*config, object));
    check(again.ok());
    check(*again == *config);
  }
}

void check_map_remote(std::string_view input) {
  const std::size_t nul = input.find('\0');
  const std::string_view target = input.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? "/" : input.substr(nul + 1);
  const brelvo::model::Rule rule{"r", "remote", "map_remote", "*", std::string(target), true};
  const std::uint16_t port = static_cast<std::uint16_t>(input.size());
  const rules::Decision decision = rules::decide({&rule, 1}, "example.test", port, path);
  const auto* remote = std::get_if<rules::DecisionAction::MapRemote>(&decision.action);
  const auto url = brelvo::platform::url::parse(target);
  if (!remote) {
    check(std::holds_alternative<rules::DecisionAction::Pass>(decision.action));
    if (url && url->host && !url->host->empty())
      check(url->scheme != "http" && url->scheme != "https" && url->scheme != "ws" &&
            url->scheme != "wss");
    return;
  }
  check(url.ok());
  check(url->host && remote->host == *url->host && !remote->host.empty());
  check(remote->port == url->port_or_known_default().value_or(port));
  check(remote->path.ends_with(path));
  check(std::string_view(remote->path).substr(0, remote->path.size() - path.size()) ==
        std::string_view(url->path).substr(0, remote->path.size() - path.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      check_config<rules::RewriteConfig>(text, rules::read_rewrite_config,
                                         rules::rewrite_config_or_default);
      break;
    case 1:
      check_config<rules::MockConfig>(text, rules::read_mock_config, rules::mock_config_or_default);
      break;
    case 2:
      check_config<rules::ReplyFromFlowConfig>(text, rules::read_reply_from_flow_config,
                                               rules::reply_from_flow_config_or_default);
      break;
    case 3:
      check_config<rules::BreakpointConfig>(text, rules::read_breakpoint_config,
                                            rules::breakpoint_config_or_default);
      break;
    default:
      check_map_remote(text);
      break;
  }
  return 0;
}
