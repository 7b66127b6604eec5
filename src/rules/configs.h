#pragma once
// The JSON records kept in the `target` of rewrite, mock, reply-from-flow and
// breakpoint rules, and their readers.
//
// Reading rules shared by all four readers: the target is one JSON value with
// optional white space around it and nothing after it. The normal form is an
// object whose keys are all optional (missing keys take the defaults below,
// unknown keys are skipped with their value, a key given twice is an error);
// an array holding the values in field order is accepted too (missing
// trailing values take their defaults, extra values are an error). Values
// must have exactly the listed type: `null` only where a field is optional,
// integers without fraction, sign or overflow. A header list is an array of
// [name, value] string pairs.
//
// A reader failure is never shown to anyone: the lookup that selected the
// rule uses the record's defaults instead (`*_or_default`), and the rule
// still applies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::rules {

// Edits of a forwarded request and of its response (rules of kind rewrite).
struct RewriteConfig {
  model::HeaderList set_headers;                     // "setHeaders"
  std::vector<std::string> remove_headers;           // "removeHeaders"
  std::optional<std::string> body;                   // "body"; null = absent
  std::uint64_t delay_ms = 0;                        // "delayMs"
  model::HeaderList response_set_headers;            // "responseSetHeaders"
  std::vector<std::string> response_remove_headers;  // "responseRemoveHeaders"
  std::optional<std::string> response_body;          // "responseBody"; null = absent

  // The request side has something to do.
  bool request_configured() const {
    return !set_headers.empty() || !remove_headers.empty() || body;
  }
  // The response side has something to do.
  bool response_configured() const {
    return !response_set_headers.empty() || !response_remove_headers.empty() || response_body;
  }
  bool operator==(const RewriteConfig&) const = default;
};

// A locally produced answer (rules of kind mock).
struct MockConfig {
  std::uint16_t status = 200;  // "status"
  model::HeaderList headers;   // "headers"
  std::string body;            // "body"; null is not accepted
  std::uint64_t delay_ms = 0;  // "delayMs"
  bool disconnect = false;     // "disconnect": reset instead of answering
  bool operator==(const MockConfig&) const = default;
};

// An answer replayed from a recorded flow (rules of kind reply_from_flow).
struct ReplyFromFlowConfig {
  std::string flow_id;        // "flowId"; null is not accepted
  bool refresh_times = true;  // "refreshTimes"
  bool operator==(const ReplyFromFlowConfig&) const = default;
};

// Where an exchange pauses. `Both` is only a rule's configuration; an
// exchange is at the request or the response stage.
enum class Stage { Request, Response, Both };

// When an exchange pauses (rules of kind breakpoint).
struct BreakpointConfig {
  // "stage": "request", "response" or "both" (exact case), or the same name
  // as the one member of an object holding null: {"response":null}.
  Stage stage = Stage::Both;
  std::optional<std::string> method;  // "method"; null = absent
  bool operator==(const BreakpointConfig&) const = default;
};

// Readers: the record, or an error text meant for no one but tests.
Result<RewriteConfig> read_rewrite_config(std::string_view target);
Result<MockConfig> read_mock_config(std::string_view target);
Result<ReplyFromFlowConfig> read_reply_from_flow_config(std::string_view target);
Result<BreakpointConfig> read_breakpoint_config(std::string_view target);

// The record read from `target`, or its defaults when the target does not read.
RewriteConfig rewrite_config_or_default(std::string_view target);
MockConfig mock_config_or_default(std::string_view target);
ReplyFromFlowConfig reply_from_flow_config_or_default(std::string_view target);
BreakpointConfig breakpoint_config_or_default(std::string_view target);

}  // namespace brelvo::rules
