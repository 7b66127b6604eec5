#pragma once
// The records of captured traffic: Flow, Timing, RuleHit, WebSocketMessage.
// Their JSON text is what the store keeps and what the UI receives; the
// writers are byte-exact and the readers strict (see model/json_codec.h for
// the reader's rules and error texts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brelvo::model {

// Ordered (name, value) pairs as they stood in the message; a name may repeat.
using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

// The phases of one exchange in milliseconds; absent phases did not happen.
struct Timing {
  std::optional<std::uint64_t> dns_ms;
  std::optional<std::uint64_t> connect_ms;
  std::optional<std::uint64_t> tls_ms;
  std::optional<std::uint64_t> ttfb_ms;
  std::optional<std::uint64_t> download_ms;

  // Appends the compact JSON object to `out`.
  void serialize(std::string& out) const;
  static Result<Timing> deserialize(std::string_view json);
  bool operator==(const Timing&) const = default;
};

// One effect of a rule on a flow.
struct RuleHit {
  std::string id;
  std::string name;
  std::string kind;
  std::string action;

  void serialize(std::string& out) const;
  static Result<RuleHit> deserialize(std::string_view json);
  bool operator==(const RuleHit&) const = default;
};

// The default of Flow::origin on reading.
std::string default_origin();
// The default of WebSocketMessage::payload_encoding on reading.
std::string default_encoding();

// One captured exchange. Fields in serialization order.
struct Flow {
  std::string id;
  std::string method;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::optional<std::uint16_t> status;
  std::int64_t started_at = 0;
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t request_size = 0;
  std::uint64_t response_size = 0;
  HeaderList request_headers;
  HeaderList response_headers;
  std::string request_body;
  std::string response_body;
  std::string request_body_base64;
  std::string response_body_base64;
  bool response_body_truncated = false;
  std::optional<std::string> error;
  bool websocket = false;
  std::string origin = "live";
  std::optional<Timing> timing;
  std::vector<RuleHit> rule_hits;
  std::optional<std::string> flag;
  std::string comment;
  std::optional<std::string> client_sni;
  std::vector<std::string> client_alpn;
  std::optional<std::string> connection_id;
  std::int64_t seq = 0;

  // Appends the compact JSON object to `out`; never fails. Text that is not
  // valid UTF-8 (header bytes from the wire, say) is written with U+FFFD in
  // place of each invalid part, so the text always reads back.
  void serialize(std::string& out) const;
  std::string to_json() const {
    std::string out;
    serialize(out);
    return out;
  }
  // Reads an object or array form; the error is the reader's text.
  static Result<Flow> deserialize(std::string_view json);
  // Reads like deserialize, with the same result for every text, except that
  // the four body fields (requestBody, responseBody, requestBodyBase64,
  // responseBodyBase64) come out empty: their texts are checked but not kept.
  static Result<Flow> deserialize_summary(std::string_view json);
  bool operator==(const Flow&) const = default;
};

// One message of an upgraded connection.
struct WebSocketMessage {
  std::string id;
  std::string flow_id;
  std::string direction;  // "client_to_server" or "server_to_client"
  std::string kind;       // "Text", "Binary", "Close", "Ping", "Pong", "Unknown"
  std::int64_t started_at = 0;
  std::uint64_t size = 0;
  std::string payload;
  bool truncated = false;
  std::string payload_encoding = "text";
  bool compressed = false;

  void serialize(std::string& out) const;
  static Result<WebSocketMessage> deserialize(std::string_view json);
  bool operator==(const WebSocketMessage&) const = default;
};

// Writes the member `"status":N` or `"status":null` (no leading comma).
void serialize_optional_status(std::string& out, std::optional<std::uint16_t> status);

}  // namespace brelvo::model
