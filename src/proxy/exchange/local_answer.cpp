#include "proxy/exchange/local_answer.h"

#include <boost/asio/socket_base.hpp>

#include "http/message.h"

namespace brelvo::proxy {

void fill_static_head(model::Flow& flow, std::string_view answer, std::uint64_t duration_ms) {
  flow.status = http::parse_status(answer);
  flow.duration_ms = duration_ms;
  flow.response_size = answer.size();
  flow.response_headers = http::parse_headers(http::split_message(answer).head);
}

void fill_static(model::Flow& flow, std::string_view answer, std::uint64_t duration_ms) {
  fill_static_head(flow, answer, duration_ms);
  http::set_body(flow, false, answer);
}

void force_reset(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
}

void force_reset(TlsStream& stream) { force_reset(stream.next_layer()); }

}  // namespace brelvo::proxy
