#include "proxy/upstream/upstream_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/mono_clock.h"
#include "base/use_result.h"
#include "platform/os_error.h"
#include "proxy/upstream/adopt_socket.h"
#include "proxy/upstream/upstream_tls.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = base::MonoClock;

// The lookups' pool: system calls that may block for long (getaddrinfo) run
// here, never on the threads of the async runtime.
net::thread_pool& lookup_pool() {
  static net::thread_pool pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
  return pool;
}

struct Lookup {
  int status = 0;     // getaddrinfo's result
  int sys_errno = 0;  // errno for EAI_SYSTEM
  std::vector<tcp::endpoint> endpoints;
};

Lookup lookup_blocking(const std::string& host, std::uint16_t port) {
  Lookup lookup;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  lookup.status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (lookup.status != 0) {
    lookup.sys_errno = errno;
    return lookup;
  }
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sa;
      std::memcpy(&sa, ai->ai_addr, sizeof sa);
      net::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sa.sin_addr, bytes.size());
      lookup.endpoints.emplace_back(net::ip::address_v4(bytes), port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sa;
      std::memcpy(&sa, ai->ai_addr, sizeof sa);
      net::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
      lookup.endpoints.emplace_back(net::ip::address_v6(bytes, sa.sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(list);
  return lookup;
}

net::awaitable<Lookup> lookup_on_pool(std::string host, std::uint16_t port) {
  co_return lookup_blocking(host, port);
}

std::string lookup_error_text(const Lookup& lookup) {
  if (lookup.status == EAI_SYSTEM) return "dns error: " + platform::os_error_text(lookup.sys_errno);
  return std::string("dns error: ") + ::gai_strerror(lookup.status);
}

// Connects `socket` (open, non-blocking, not yet connected) to `endpoint`.
// A connection to this machine is usually made by the time connect()
// returns: a poll that does not wait finds it so, and spares the wait
// through the reactor (an epoll_ctl to watch for writability, a round
// through the scheduler, then asio's own poll and SO_ERROR). Any other
// connection is awaited as asio would.
net::awaitable<ErrorCode> connect_socket(tcp::socket& socket, const tcp::endpoint& endpoint) {
  const int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
    co_return ErrorCode();
  // Interrupted, a non-blocking connect goes on by itself.
  if (errno != EINPROGRESS && errno != EINTR)
    co_return ErrorCode(errno, boost::system::system_category());
  pollfd ready{fd, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, base::use_result);
    if (ec) co_return ec;
  } else if ((ready.revents & (POLLERR | POLLHUP)) == 0) {
    co_return ErrorCode();
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  co_return error == 0 ? ErrorCode() : ErrorCode(error, boost::system::system_category());
}

// One connection attempt on a close-on-exec socket.
net::awaitable<Result<tcp::socket>> connect_one(const tcp::endpoint& endpoint) {
  auto executor = co_await net::this_coro::executor;
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          IPPROTO_TCP);
  if (fd < 0) co_return Error{platform::os_error_text(errno)};
  tcp::socket socket(executor);
  ErrorCode ec = adopt_socket(socket, endpoint.protocol(), fd);
  if (ec) {
    ::close(fd);
    co_return Error{io_error_text(ec)};
  }
  ec = co_await connect_socket(socket, endpoint);
  if (ec) co_return Error{io_error_text(ec)};
  socket.set_option(tcp::no_delay(true), ec);  // a failure only costs latency
  co_return std::move(socket);
}

// The name without one trailing dot, as SNI and the certificate check want it.
std::string_view without_trailing_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string handshake_error_text(SSL* ssl, const ErrorCode& ec) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verify);
  }
  if (ec == net::ssl::error::stream_truncated || ec == net::error::eof) return "tls handshake eof";
  return io_error_text(ec);
}

}  // namespace

std::optional<net::ip::address> parse_ip_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;  // "[1.2.3.4]"
  }
  if (host.empty() || host.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string text(host);
  if (in_addr a4; ::inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    net::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &a4, bytes.size());
    return net::ip::address(net::ip::address_v4(bytes));
  }
  if (in6_addr a6; ::inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    net::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &a6, bytes.size());
    return net::ip::address(net::ip::address_v6(bytes));
  }
  return std::nullopt;
}

bool is_valid_dns_name(std::string_view name) {
  name = without_trailing_dot(name);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    }
    previous = c;
  }
  return label != 0 && previous != '-';
}

net::awaitable<Result<std::vector<tcp::endpoint>>> resolve_host(std::string host,
                                                                std::uint16_t port) {
  Lookup lookup =
      co_await net::co_spawn(lookup_pool(), lookup_on_pool(host, port), net::use_awaitable);
  if (lookup.status != 0) co_return Error{lookup_error_text(lookup)};
  if (lookup.endpoints.empty()) co_return Error{"DNS resolved no addresses for " + host};
  co_return std::move(lookup.endpoints);
}

net::awaitable<Result<tcp::socket>> connect_any(std::vector<tcp::endpoint> addresses) {
  std::string last_error = "no addresses to connect";
  for (const tcp::endpoint& endpoint : addresses) {
    auto attempt = co_await connect_one(endpoint);
    if (attempt) co_return std::move(attempt).value();
    last_error = attempt.error();
  }
  co_return Error{std::move(last_error)};
}

// GCC 12 at -O2 takes the coroutine frame's own operator new / operator delete
// pair of this function for a mismatch (a false -Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
net::awaitable<Result<UpstreamConnection>> connect_stream_measured(std::string host,
                                                                   std::uint16_t port, bool tls) {
  model::Timing timing;

  std::vector<tcp::endpoint> addresses;
  const std::optional<net::ip::address> literal = parse_ip_literal(host);
  if (literal) {
    addresses.emplace_back(*literal, port);
  } else {
    const auto started = Clock::now();
    auto resolved = co_await resolve_host(host, port);
    if (!resolved) co_return std::move(resolved).take_error();
    addresses = std::move(resolved).value();
    timing.dns_ms = base::elapsed_ms(started);
  }

  const auto connect_started = Clock::now();
  auto connected = co_await connect_any(std::move(addresses));
  if (!connected) co_return std::move(connected).take_error();
  timing.connect_ms = base::elapsed_ms(connect_started);

  if (!tls) {
    co_return UpstreamConnection{make_tcp_io(std::move(connected).value()), timing};
  }

  std::shared_ptr<net::ssl::context> context = upstream_tls_context();
  auto made = TlsStream::make(std::move(connected).value(), *context);
  if (!made) co_return std::move(made).take_error();
  TlsStream stream = std::move(made).value();
  SSL* ssl = stream.native_handle();
  if (literal) {
    const std::string ip = literal->to_string();
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.c_str());
  } else {
    if (!is_valid_dns_name(host)) co_return Error{"invalid TLS name: invalid dns name"};
    const std::string name(without_trailing_dot(host));
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
  }

  const auto tls_started = Clock::now();
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, base::use_result);
  if (ec) co_return Error{"upstream TLS: " + handshake_error_text(ssl, ec)};
  timing.tls_ms = base::elapsed_ms(tls_started);
  co_return UpstreamConnection{make_tls_io(std::move(context), std::move(stream)), timing};
}

#pragma GCC diagnostic pop

}  // namespace brelvo::proxy
