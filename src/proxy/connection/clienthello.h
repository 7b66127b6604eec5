#pragma once
// Reading the server name (SNI) and the ALPN protocols out of a client's TLS
// ClientHello without consuming it: the bytes are only peeked (MSG_PEEK), so
// the TLS handshake or byte relay that follows still reads the ClientHello
// from its first byte.
//
// The parser trusts nothing in the input: every length is checked against
// the bytes present before it is used, and malformed or truncated input gives
// the empty result (or what was taken before the point where a length did
// not fit). A ClientHello spread over several TLS records is not assembled.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace brelvo::proxy::clienthello {

inline constexpr std::size_t kPeekBufferBytes = 16384;
// The longest record still waited for: its 5-byte header plus this many
// bytes fill the peek buffer exactly.
inline constexpr std::size_t kMaxRecordLength = 16379;

struct ParsedClientHello {
  // The first host_name entry whose name is valid UTF-8, taken unchanged,
  // over all server_name extensions in order.
  std::optional<std::string> sni;
  // Every protocol of every ALPN extension, in order, as lossy UTF-8.
  std::vector<std::string> alpn;
  // The first record holds a whole ClientHello whose fixed part and
  // extension block could be walked.
  bool complete = false;

  bool operator==(const ParsedClientHello&) const = default;
};

// Parses the first TLS record of `bytes` as a ClientHello. Pure.
ParsedClientHello parse_client_hello(std::span<const std::uint8_t> bytes);
ParsedClientHello parse_client_hello(std::string_view bytes);

// Adds what an extension block holds to `out.sni` and `out.alpn`. Pure apart
// from filling `out`.
void parse_extensions(std::span<const std::uint8_t> block, ParsedClientHello& out);

// Peeks at the start of what the client sent on `socket`, waiting until the
// first record is whole, the data is plainly not a TLS handshake record, the
// record is too long for the peek buffer, the client closes, a peek fails, or
// 2 seconds have passed; whatever has been understood then is the result.
// Never reads, writes or closes the socket, never fails. Runs on the
// socket's connection task; a peek that brings nothing new is followed by a
// 5 ms pause, so the wait does not spin.
boost::asio::awaitable<ParsedClientHello> peek_client_hello(boost::asio::ip::tcp::socket& socket);

// The same for a client whose first bytes the caller has already read from
// `socket` (they came in behind the CONNECT head): `early` is those bytes,
// and the socket's queue goes on where they end. Empty `early` is
// peek_client_hello. When `early` holds the whole first record, or shows
// that the data is not a TLS handshake record or that the record is too long
// for the peek buffer, the result comes from `early` alone and the socket is
// not touched. Otherwise (only the start of the record, header included or
// not) the rest is peeked from the socket as peek_client_hello does, within
// the same 2-second limit, and `early` followed by the peeked bytes is
// parsed. Never reads, writes or closes the socket, never fails. The bytes
// `early` views must stay alive until the call completes.
boost::asio::awaitable<ParsedClientHello> client_hello_after(boost::asio::ip::tcp::socket& socket,
                                                             std::string_view early);

}  // namespace brelvo::proxy::clienthello
