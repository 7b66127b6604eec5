#include "proxy/http_reader.h"

#include <boost/asio/ssl/error.hpp>

#include "proxy/proxy_io.h"

namespace brelvo::proxy::detail {

bool is_end_of_stream(const boost::system::error_code& ec) { return ec == boost::asio::error::eof; }

std::string read_error_text(const boost::system::error_code& ec) {
  if (ec == boost::asio::ssl::error::stream_truncated || ec == IoError::TlsTruncated)
    return "peer closed connection without sending TLS close_notify";
  return io_error_text(ec);
}

void cut_message(ReadMessage& out, std::size_t end) {
  if (end < out.bytes.size()) {
    out.leftover.assign(out.bytes, end, std::string::npos);
    out.bytes.resize(end);
  }
}

}  // namespace brelvo::proxy::detail
