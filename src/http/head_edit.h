#pragma once
// Edits of a message head that a proxy makes on the way. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message_parser.h"

namespace brelvo::http {

// What the client's connection does after an answer relayed on it.
enum class ClientConnection : std::uint8_t {
  Closes,  // it ends after this answer
  GoesOn,  // it carries the client's next request
};

// The head of an answer as relayed to a client. Its Connection and
// Keep-Alive fields speak of the connection it came on, not of the
// client's, so they are dropped; then "Connection: close" is appended for
// Closes, and for GoesOn "Connection: keep-alive" when the answer is
// HTTP/1.0 (an HTTP/1.1 answer keeps the connection without it).
// Content-Length fields that repeat one value (a list "5, 5", or several
// fields) become one field "Content-Length: {value}" where the first of
// them was. `keep_alive` follows the connection.
void relay_to_client(Head& head, ClientConnection connection);

}  // namespace brelvo::http
