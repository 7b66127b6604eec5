#include "end_to_end/engine_support.h"

#include "http/head_edit.h"
#include "http/message_parser.h"
#include "http/messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "certificate/certificate.h"
#include "client_app/client_app.h"
#include "platform/unicode.h"
#include "proxy/connection/connection.h"
#include "proxy/listener/runtime.h"
#include "support/temp_store.h"
#include "support/test_pki.h"

namespace brelvo::engine_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A socket bound to a free loopback port (`port`), listening when `listens`.
int bind_loopback(std::uint16_t& port, bool ipv6, bool listens) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t length;
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      (listens && ::listen(fd, 64) != 0))
    std::abort();
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

int listen_loopback(std::uint16_t& port, bool ipv6) { return bind_loopback(port, ipv6, true); }

thread_local Upstream* current_upstream = nullptr;

// The end of the request in `buffer`, once it is whole.
std::optional<std::size_t> request_end(const std::string& buffer) {
  const auto head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  const std::string head = platform::ascii_lower(buffer.substr(0, head_end));
  const std::size_t body_start = head_end + 4;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    const std::size_t length = std::stoul(head.substr(at + 17));
    if (buffer.size() >= body_start + length) return body_start + length;
    return std::nullopt;
  }
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    const auto end = buffer.find("\r\n0\r\n\r\n", body_start - 2);
    if (end == std::string::npos) return std::nullopt;
    return end + 7;
  }
  return body_start;
}

}  // namespace

// ---- TestPki ----

const TestPki& TestPki::get() {
  static const brelvo::testing::TestPki made;  // its directory is removed at exit
  static const TestPki pki{made.ca_pem(), made.cert("good"), made.key("good"),
                           made.cert("self-signed"), made.key("self-signed")};
  return pki;
}

// ---- UpstreamConnection ----

UpstreamConnection::~UpstreamConnection() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
}

std::size_t UpstreamConnection::read_some(char* buffer, std::size_t size) {
  if (ssl_) {
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::string UpstreamConnection::read_request() {
  char buffer[16384];
  for (;;) {
    if (auto end = request_end(pending_)) {
      std::string request = pending_.substr(0, *end);
      pending_.erase(0, *end);
      record_request(request);
      return request;
    }
    const std::size_t n = read_some(buffer, sizeof buffer);
    if (n == 0) return {};
    pending_.append(buffer, n);
  }
}

std::string UpstreamConnection::read_until_close() {
  std::string out = std::move(pending_);
  pending_.clear();
  char buffer[16384];
  while (const std::size_t n = read_some(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

std::string UpstreamConnection::read_some_bytes() {
  if (!pending_.empty()) return std::exchange(pending_, std::string());
  char buffer[16384];
  return std::string(buffer, read_some(buffer, sizeof buffer));
}

void UpstreamConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n;
    if (ssl_) {
      n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void UpstreamConnection::shutdown_write() {
  if (ssl_) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
}

void UpstreamConnection::reset() {
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
}

// ---- Upstream ----

void record_request(std::string request) {
  if (current_upstream) current_upstream->record(std::move(request));
}

RefusingPort::RefusingPort() { fd_ = bind_loopback(port_, false, false); }

RefusingPort::~RefusingPort() { ::close(fd_); }

Upstream::Upstream(Script script, Tls tls, Family family) : script_(std::move(script)) {
  if (tls != Tls::None) {
    const TestPki& pki = TestPki::get();
    tls_ = SSL_CTX_new(TLS_server_method());
    const auto& cert = tls == Tls::Trusted ? pki.leaf_cert : pki.untrusted_cert;
    const auto& key = tls == Tls::Trusted ? pki.leaf_key : pki.untrusted_key;
    if (SSL_CTX_use_certificate_file(tls_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
  }
  listen_fd_ = listen_loopback(port_, family == Family::V6);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Upstream::~Upstream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (std::thread& worker : workers_) worker.join();
  if (tls_) SSL_CTX_free(tls_);
}

void Upstream::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    changed_.notify_all();
    workers_.emplace_back([this, fd] {
      current_upstream = this;
      SSL* ssl = nullptr;
      bool ready = true;
      if (tls_) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ssl = nullptr;
          ready = false;
        }
      }
      if (ready) {
        UpstreamConnection connection(fd, ssl);
        script_(connection);
      }
      ERR_clear_error();
      std::lock_guard done(mutex_);
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      ::close(fd);
    });
  }
}

void Upstream::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

std::string Upstream::request(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kDeadline, [&] { return requests_.size() > index; })) {
    ADD_FAILURE() << "upstream request " << index << " never arrived";
    return {};
  }
  return requests_[index];
}

std::size_t Upstream::connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

Upstream::Script Upstream::answer(std::string response) {
  return [response](UpstreamConnection& connection) {
    if (connection.read_request().empty()) return;
    connection.write(response);
  };
}

// ---- EngineFixture ----

void EngineFixture::SetUp() {
  // The proxy's authority lives in the data directory the environment names;
  // the upstream servers' root is the one trusted.
  data_env_.emplace("BRELVO_DATA_DIR", data_.path().string());
  trust_env_.emplace("SSL_CERT_FILE", TestPki::get().trusted_ca.string());
  auto opened = store::Store::open(data_.path() / "brelvo" / "brelvo.db");
  ASSERT_TRUE(opened.ok()) << opened.error();
  store_ = std::move(opened).value();
  breakpoints_ = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
  io_ = std::make_unique<net::io_context>(4);

  auto listener = proxy::prepare(io_->get_executor(), 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  proxy_port_ = listener->local_endpoint().port();
  auto strand = net::make_strand(*io_);
  auto accept = [](tcp::acceptor acceptor, EngineFixture* self) -> net::awaitable<void> {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(*self->io_),
                                                         net::as_tuple(net::use_awaitable));
      if (ec) co_return;
      boost::system::error_code ignored;
      const auto peer = socket.remote_endpoint(ignored);
      socket.set_option(tcp::no_delay(true), ignored);
      net::co_spawn(socket.get_executor(),
                    proxy::handle_with_peer(std::move(socket), self->store_, self->breakpoints_,
                                            peer, self->proxy_port_),
                    [self](std::exception_ptr e, Result<> result) {
                      std::string text;
                      if (e) {
                        text = "unexpected exception";
                      } else if (!result) {
                        text = result.error();
                      }
                      std::lock_guard lock(self->mutex_);
                      self->results_.push_back(text);
                      self->ended_.notify_all();
                    });
    }
  };
  net::co_spawn(strand, accept(std::move(listener).value(), this), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_->run(); });
}

void EngineFixture::TearDown() {
  if (io_) io_->stop();
  for (std::thread& thread : threads_) thread.join();
  if (store_) store_->wait_for_flow_writes();
  io_.reset();                     // destroys what is left of the connection tasks
  client_app::wait_for_lookups();  // no lookup thread outlives the test
  store_.reset();
}

std::string EngineFixture::proxy_ca() {
  auto path = certificate::ensure_ca();
  EXPECT_TRUE(path.ok()) << path.error();
  return path.ok() ? path->string() : std::string();
}

std::vector<std::string> EngineFixture::wait_connections(std::size_t count) {
  std::unique_lock lock(mutex_);
  if (!ended_.wait_for(lock, kDeadline, [&] { return results_.size() >= count; }))
    ADD_FAILURE() << "only " << results_.size() << " of " << count << " connections ended";
  return results_;
}

std::vector<model::Flow> EngineFixture::flows() {
  // A plain connection ends once its flow is handed to the writer, before
  // the commit: what has been handed in is what the tests look for.
  store_->wait_for_flow_writes();
  auto listed = store_->flows("");
  EXPECT_TRUE(listed.ok());
  if (!listed) return {};
  std::vector<model::Flow> out = std::move(listed->flows);
  std::reverse(out.begin(), out.end());
  return out;
}

model::Rule EngineFixture::add_rule(std::string kind, std::string pattern, std::string target) {
  model::Rule rule;
  rule.id = "rule-" + std::to_string(++rule_counter_);
  rule.name = kind + " " + std::to_string(rule_counter_);
  rule.kind = std::move(kind);
  rule.pattern = std::move(pattern);
  rule.target = std::move(target);
  rule.enabled = true;
  auto saved = store_->save_rule(rule);
  EXPECT_TRUE(saved.ok()) << saved.error();
  return rule;
}

platform::ProcessOutput EngineFixture::curl(std::vector<std::string> args) {
  std::vector<std::string> all = {"-sS", "--max-time", "30", "-x", proxy_url()};
  all.insert(all.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  auto out = platform::run_process("/usr/bin/curl", all, options);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? std::move(out).value() : platform::ProcessOutput{};
}

// ---- RawClient ----

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  timeval timeout{std::chrono::seconds(kDeadline).count(), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawClient::read_exactly(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::string RawClient::read_until_close(bool* reset) {
  std::string out;
  char buffer[16384];
  if (reset) *reset = false;
  for (;;) {
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    if (r > 0) {
      out.append(buffer, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ECONNRESET && reset) *reset = true;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "read timed out";
    return out;
  }
}

void RawClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

std::pair<std::string, std::string> split_response(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, {}};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

std::optional<std::string> header(const model::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (platform::ascii_iequals(key, name)) return value;
  return std::nullopt;
}

std::string closing(std::string_view answer) {
  http::MessageParser parser(http::MessageParser::Role::Response);
  if (parser.feed(answer, true).error || !parser.head_done()) return std::string(answer);
  http::Response head{parser.head(), {}};
  http::relay_to_client(head.head, http::ClientConnection::Closes);
  return http::head_bytes(head).value() + std::string(answer.substr(parser.head().length));
}

}  // namespace brelvo::engine_test
