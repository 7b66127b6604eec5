#include "proxy/exchange/local_answer.h"

#include <boost/asio/socket_base.hpp>

#include "http/flow_fields.h"

namespace brelvo::proxy {

void fill_static(model::Flow& flow, const http::Response& answer, std::uint64_t duration_ms,
                 std::uint64_t size) {
  flow.status = static_cast<std::uint16_t>(answer.head.status);
  flow.duration_ms = duration_ms;
  flow.response_size = size;
  flow.response_headers = http::header_list(answer.head);
  http::set_body_data(flow, false, answer.body);
}

void force_reset(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
}

void force_reset(TlsStream& stream) { force_reset(stream.next_layer()); }

}  // namespace brelvo::proxy
