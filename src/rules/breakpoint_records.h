#pragma once
// The records of the breakpoint queue: the editable message held while an
// exchange is paused, the rows and details shown to the user, and the edit the
// user sends back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "model/flow.h"
#include "rules/breakpoint_stage.h"

namespace brelvo::rules::breakpoint {

// The message of a paused exchange. At the response stage `method` and `url`
// are still those of the request.
struct BreakpointMessage {
  std::string method;
  std::string url;                      // scheme://authority/path?query
  model::HeaderList headers;            // request headers, or response headers
  std::string body;                     // display text (invalid UTF-8 replaced), de-chunked
  std::string reason;                   // response reason phrase; empty for requests
  std::optional<std::uint16_t> status;  // absent for requests
  bool edited = false;                  // set once an edit changed anything
  Stage stage = Stage::Request;         // Request or Response

  // The body exactly as it arrived (de-chunked), when the builder gave it.
  // `body` is only its display text; bytes that are not UTF-8 (images,
  // archives, protobuf) cannot make the round trip through it.
  std::optional<std::string> original_body;
  // True once an edit replaced `body`.
  bool body_edited = false;

  // Keeps `bytes` as the original body and sets `body` to their display text.
  void set_body_bytes(std::string bytes);
  // The body to send: the edited text when the user changed the body, else the
  // original bytes when they were kept, else `body`.
  const std::string& body_bytes() const;

  bool operator==(const BreakpointMessage&) const = default;
};

// One row of the waiting list.
struct BreakpointHit {
  std::string id;
  std::string flow_id;
  std::string rule_id;
  std::string rule_name;
  Stage stage = Stage::Request;
  std::string method;
  std::string url;
  std::optional<std::uint16_t> status;
  std::string user_agent;
  std::int64_t created_at = 0;     // ms since the Unix epoch
  std::uint64_t remaining_ms = 0;  // 0 once the deadline has passed
  std::uint64_t timeout_ms = 0;

  // Appends the compact JSON object (keys id, flowId, ruleId, ruleName, stage,
  // method, url, status, userAgent, createdAt, remainingMs, timeoutMs).
  void serialize(std::string& out) const;
  bool operator==(const BreakpointHit&) const = default;
};

// Appends the JSON array of the rows, in the given order.
void serialize_hits(std::string& out, const std::vector<BreakpointHit>& hits);

// One paused exchange in full. The reason phrase is not shown.
struct BreakpointDetail {
  BreakpointHit hit;
  model::HeaderList headers;
  std::string body;
  bool edited = false;

  // Appends the compact JSON object: the twelve keys of BreakpointHit, then
  // headers ([[name, value], ...]), body and edited.
  void serialize(std::string& out) const;
  bool operator==(const BreakpointDetail&) const = default;
};

// The user's edit of a paused message; every field optional.
struct BreakpointEdit {
  std::optional<std::string> url{};
  std::optional<std::string> method{};
  std::optional<std::uint16_t> status{};
  std::optional<model::HeaderList> headers{};
  std::optional<std::string> body{};

  // Reads an object (null or missing keys are absent, unknown keys ignored,
  // a repeated key fails) or an array of exactly five elements in the order
  // url, method, status, headers, body (null for absent). Wrong JSON types,
  // a status outside 0..65535 and a wrong array length fail. Error texts are
  // those of model/json_codec.h for "struct BreakpointEdit".
  static Result<BreakpointEdit> from_argument(const nlohmann::json& value);
  // The same from JSON text.
  static Result<BreakpointEdit> deserialize(std::string_view json);

  bool operator==(const BreakpointEdit&) const = default;
};

}  // namespace brelvo::rules::breakpoint
