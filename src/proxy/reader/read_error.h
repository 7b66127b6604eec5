#pragma once
// The failures of the proxy's HTTP readers (proxy/reader/http_reader.h,
// proxy/websocket/websocket_upgrade.h): a kind to decide on, and the text
// that flows and messages show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "base/mono_clock.h"

namespace brelvo::proxy {

enum class ReadFailure : std::uint8_t {
  Timeout,       // no byte within the read time-out
  Eof,           // the peer ended its stream before anything of the answer came
  Cut,           // the stream ended before a response head was whole
  TlsTruncated,  // a TLS peer closed TCP without sending close_notify
  Reset,         // the connection was reset (ECONNRESET, EPIPE)
  TooLarge,      // the message exceeds the size limit
  Invalid,       // the parser refused the bytes ("invalid response: ...")
  Other,         // any other read error, with the system's or TLS library's text
};

struct ReadError {
  ReadError() = default;
  ReadError(ReadFailure failure, std::string message) : kind(failure), text(std::move(message)) {}

  ReadFailure kind = ReadFailure::Other;
  std::string text;
  // A request that timed out after its head was whole: the bytes read of it
  // (head and the body so far), so that its flow can be recorded. Empty
  // otherwise.
  std::string partial;
  std::optional<base::MonoClock::time_point> first_byte;  // of `partial`
};

// The text of a TLS read that ended without close_notify.
inline constexpr std::string_view kTlsTruncatedText =
    "peer closed connection without sending TLS close_notify";

// The failure of a read that completed with `ec` (an error other than the
// end of stream): TLS truncation (Asio's stream_truncated or
// IoError::TlsTruncated) with kTlsTruncatedText, a reset, or any other error,
// each with io_error_text's text.
ReadError read_error(const boost::system::error_code& ec);

}  // namespace brelvo::proxy
