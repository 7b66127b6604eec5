#include "proxy/exchange/read_error.h"

#include <cerrno>

#include <boost/asio/ssl/error.hpp>

#include "proxy/exchange/failure.h"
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

std::string_view upstream_read_category(const ReadError& error) {
  switch (error.kind) {
    case ReadFailure::Timeout:
      return "upstream-read-timeout";
    case ReadFailure::Eof:
    case ReadFailure::TlsTruncated:
      return "upstream-read-eof";
    case ReadFailure::Reset:
      return "upstream-read-reset";
    case ReadFailure::Cut:
    case ReadFailure::TooLarge:
      return "upstream-read-failed";
    case ReadFailure::Invalid:
    case ReadFailure::Other:
      break;
  }
  return classify_upstream_read(error.text);
}

}  // namespace brelvo::proxy
