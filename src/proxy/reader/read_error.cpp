#include "proxy/reader/read_error.h"

#include <cerrno>

#include <boost/asio/ssl/error.hpp>

#include "proxy/upstream/proxy_io.h"

namespace brelvo::proxy {

namespace {

bool is_reset(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category() &&
      ec.category() != boost::system::generic_category())
    return false;
  return ec.value() == ECONNRESET || ec.value() == EPIPE;
}

}  // namespace

ReadError read_error(const boost::system::error_code& ec) {
  if (ec == boost::asio::ssl::error::stream_truncated || ec == IoError::TlsTruncated)
    return {ReadFailure::TlsTruncated, std::string(kTlsTruncatedText)};
  if (is_reset(ec)) return {ReadFailure::Reset, io_error_text(ec)};
  return {ReadFailure::Other, io_error_text(ec)};
}

}  // namespace brelvo::proxy
