#include "proxy/upstream/proxy_io.h"

#include <openssl/ssl.h>

#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/os_error.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;

class IoErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "brelvo.proxy.io"; }
  std::string message(int value) const override {
    switch (static_cast<IoError>(value)) {
      case IoError::TlsTruncated:
        return "peer closed connection without sending TLS close_notify";
      case IoError::WriteZero:
        return "failed to write whole buffer";
      case IoError::WriteTimeout:
        return "HTTP write timeout";
    }
    return "unknown I/O error";
  }
};

const IoErrorCategory& io_category() {
  static const IoErrorCategory category;
  return category;
}

// Completes `handler` outside the initiating call; post hands it on to the
// handler's own executor.
template <class Handler, class... Args>
void complete_later(const net::any_io_executor& io_executor, Handler handler, Args... args) {
  net::post(io_executor, net::append(std::move(handler), args...));
}

class TcpIo final : public ProxyIo {
 public:
  explicit TcpIo(net::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() override { return socket_.get_executor(); }
  net::ip::tcp::socket& tcp_socket() override { return socket_; }

 protected:
  void start_read_some(net::mutable_buffer buffer, TransferHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void start_write_some(net::const_buffer buffer, TransferHandler handler) override {
    socket_.async_write_some(buffer, std::move(handler));
  }
  void start_shutdown(DoneHandler handler) override {
    ErrorCode ec;
    socket_.shutdown(net::socket_base::shutdown_send, ec);
    complete_later(socket_.get_executor(), std::move(handler), ec);
  }

 private:
  net::ip::tcp::socket socket_;
};

// Passes a TLS read's completion on, with the transport's end of stream
// without close_notify turned into IoError::TlsTruncated. Keeps the wrapped
// handler's cancellation slot; its executor is bound by the caller.
struct TlsReadCompletion {
  ProxyIo::TransferHandler inner;

  using cancellation_slot_type = net::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return inner.get_cancellation_slot();
  }

  void operator()(ErrorCode ec, std::size_t n) {
    if (ec == net::ssl::error::stream_truncated) ec = IoError::TlsTruncated;
    std::move(inner)(ec, n);
  }
};

class TlsIo final : public ProxyIo {
 public:
  TlsIo(std::shared_ptr<net::ssl::context> context, TlsStream stream)
      : context_(std::move(context)), stream_(std::move(stream)) {}

  executor_type get_executor() override { return stream_.get_executor(); }
  net::ip::tcp::socket& tcp_socket() override { return stream_.next_layer(); }

 protected:
  void start_read_some(net::mutable_buffer buffer, TransferHandler handler) override {
    auto executor = net::get_associated_executor(handler, stream_.get_executor());
    stream_.async_read_some(buffer,
                            net::bind_executor(executor, TlsReadCompletion{std::move(handler)}));
  }
  void start_write_some(net::const_buffer buffer, TransferHandler handler) override {
    stream_.async_write_some(buffer, std::move(handler));
  }
  void start_shutdown(DoneHandler handler) override {
    // close_notify, then FIN; the peer's close_notify is not awaited.
    auto executor = net::get_associated_executor(handler, stream_.get_executor());
    stream_.async_shutdown(
        net::bind_executor(executor, [this, handler = std::move(handler)](ErrorCode ec) mutable {
          ErrorCode ignored;
          if (!ec) stream_.next_layer().shutdown(net::socket_base::shutdown_send, ignored);
          std::move(handler)(ec);
        }));
  }

 private:
  std::shared_ptr<net::ssl::context> context_;  // outlives stream_
  TlsStream stream_;
};

}  // namespace

ErrorCode make_error_code(IoError error) {
  return ErrorCode(static_cast<int>(error), io_category());
}

std::string io_error_text(const ErrorCode& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return platform::os_error_text(ec.value());
  }
  return ec.message();
}

std::unique_ptr<ProxyIo> make_tcp_io(net::ip::tcp::socket socket) {
  return std::make_unique<TcpIo>(std::move(socket));
}

std::unique_ptr<ProxyIo> make_tls_io(std::shared_ptr<net::ssl::context> context, TlsStream stream) {
  return std::make_unique<TlsIo>(std::move(context), std::move(stream));
}

}  // namespace brelvo::proxy
