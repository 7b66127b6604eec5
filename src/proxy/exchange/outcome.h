#pragma once
// What the handling of one client request gives back to its connection.
#include <string>
#include <utility>

namespace brelvo::proxy {

struct RequestOutcome {
  enum class Kind { GoOn, Close, Failed };
  Kind kind = Kind::GoOn;
  std::string error;  // the text of Failed

  // Another request may follow on the connection.
  static RequestOutcome go_on() { return {Kind::GoOn, {}}; }
  // Read no further request; close the connection.
  static RequestOutcome close() { return {Kind::Close, {}}; }
  // The connection handler reports the text and ends the connection.
  static RequestOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  bool operator==(const RequestOutcome&) const = default;
};

}  // namespace brelvo::proxy
