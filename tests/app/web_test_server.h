#pragma once
// A plain HTTP server on 127.0.0.1 for the tests of the outside-service
// clients: it answers every request with what the test's handler returns and
// records what it received. It runs on a thread of its own until destroyed.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace brelvo::testing {

class WebTestServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Handler = std::function<Response(const Request&)>;

  struct Received {
    std::string method;
    std::string target;
    std::string content_type;
    std::string body;
  };

  explicit WebTestServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}),
        port_(acceptor_.local_endpoint().port()) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WebTestServer() {
    io_.stop();
    thread_.join();
  }
  WebTestServer(const WebTestServer&) = delete;
  WebTestServer& operator=(const WebTestServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // A response with `status`, the given body and, when not empty, a Location.
  static Response answer(unsigned status, std::string body, std::string location = {}) {
    Response response{static_cast<boost::beast::http::status>(status), 11};
    if (!location.empty()) response.set(boost::beast::http::field::location, location);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      Request request;
      auto [read_error, read_bytes] = co_await http::async_read(
          socket, buffer, request, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (read_error) co_return;
      {
        std::lock_guard lock(mutex_);
        received_.push_back({std::string(request.method_string()), std::string(request.target()),
                             std::string(request[http::field::content_type]), request.body()});
      }
      Response response = handler_(request);
      response.keep_alive(request.keep_alive());
      auto [write_error, write_bytes] = co_await http::async_write(
          socket, response, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (write_error || !request.keep_alive()) co_return;
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace brelvo::testing
