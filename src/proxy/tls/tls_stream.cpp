#include "proxy/tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// What the BIO needs between the library's calls: the descriptor, the early
// bytes still to hand out, and how the socket answered during one attempt.
struct TlsStream::Core {
  SSL* ssl = nullptr;
  int fd = -1;        // the socket's, refreshed before every attempt
  std::string early;  // handed out before anything is read from the socket
  std::size_t early_taken = 0;
  bool saw_end = false;  // a recv returned 0 during this attempt
  int socket_errno = 0;  // a socket call failed with this during this attempt

  ~Core() {
    if (ssl) SSL_free(ssl);  // frees the BIO too
  }
};

namespace {

int bio_read(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  auto* core = static_cast<TlsStream::Core*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  if (core->early_taken < core->early.size()) {
    const std::size_t n =
        std::min(static_cast<std::size_t>(size), core->early.size() - core->early_taken);
    std::memcpy(out, core->early.data() + core->early_taken, n);
    core->early_taken += n;
    if (core->early_taken == core->early.size()) {
      std::string().swap(core->early);
      core->early_taken = 0;
    }
    return static_cast<int>(n);
  }
  for (;;) {
    const ssize_t n = ::recv(core->fd, out, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      core->saw_end = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      core->socket_errno = errno;
    }
    return -1;
  }
}

int bio_write(BIO* bio, const char* in, int size) {
  BIO_clear_retry_flags(bio);
  auto* core = static_cast<TlsStream::Core*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  for (;;) {
    const ssize_t n =
        ::send(core->fd, in, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      core->socket_errno = errno;
    }
    return -1;
  }
}

long bio_ctrl(BIO* bio, int command, long, void*) {
  auto* core = static_cast<TlsStream::Core*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // every write went straight to the socket
    case BIO_CTRL_PENDING:
      return core ? static_cast<long>(core->early.size() - core->early_taken) : 0;
    // BIO_CTRL_EOF answers 0: the library must not turn the end of TCP into
    // a fatal error of its own (the session stays usable for writing after
    // the peer's half close); the stream reports it instead.
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The BIO type over a socket's descriptor; made once, never freed.
const BIO_METHOD* socket_bio_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brelvo tls socket");
    if (!made) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_read(made, bio_read);
    BIO_meth_set_write(made, bio_write);
    BIO_meth_set_ctrl(made, bio_ctrl);
    BIO_meth_set_create(made, bio_create);
    return made;
  }();
  return method;
}

}  // namespace

Result<TlsStream> TlsStream::make(tcp::socket socket, net::ssl::context& context) {
  auto core = std::make_unique<Core>();
  const BIO_METHOD* method = socket_bio_method();
  core->ssl = method ? SSL_new(context.native_handle()) : nullptr;
  BIO* bio = core->ssl ? BIO_new(method) : nullptr;
  if (!bio) {
    ERR_clear_error();
    return Error{"TLS: cannot make a session (out of memory)"};
  }
  BIO_set_data(bio, core.get());
  SSL_set_bio(core->ssl, bio, bio);
  // The record buffers go back whenever no record is partly read or
  // written. A write may be retried with the same bytes at a new address
  // (the caller's buffer may move between attempts) and ends after one
  // record, as asio's streams do.
  SSL_set_mode(core->ssl, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Each read asks the socket for as much as the record buffer holds rather
  // than a record's 5-byte header and then its body: one receive usually
  // brings several records (a flight of the handshake, a head and its body).
  // Records left over stay in the buffer and are decrypted by the next
  // attempt before it waits for the socket.
  SSL_set_read_ahead(core->ssl, 1);
  return TlsStream(std::move(socket), std::move(core));
}

TlsStream::TlsStream(tcp::socket socket, std::unique_ptr<Core> core)
    : core_(std::move(core)), socket_(std::move(socket)) {}

TlsStream::TlsStream(TlsStream&& other) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&& other) noexcept = default;
TlsStream::~TlsStream() = default;

std::size_t TlsStream::begin_handshake(handshake_type type, net::const_buffer early) {
  core_->early.assign(static_cast<const char*>(early.data()), early.size());
  core_->early_taken = 0;
  if (type == net::ssl::stream_base::client) {
    SSL_set_connect_state(core_->ssl);
  } else {
    SSL_set_accept_state(core_->ssl);
  }
  return early.size();
}

SSL* TlsStream::native_handle() const { return core_->ssl; }

std::size_t TlsStream::early_left() const { return core_->early.size() - core_->early_taken; }

TlsStream::Step TlsStream::step(Kind kind, net::mutable_buffer buffer) {
  using Next = Step::Next;
  if (!socket_.is_open()) return {Next::Done, net::error::bad_descriptor, 0};
  if ((kind == Kind::Read || kind == Kind::Write) && buffer.size() == 0) return {};
  Core& core = *core_;
  core.fd = socket_.native_handle();
  core.saw_end = false;
  core.socket_errno = 0;
  SSL* ssl = core.ssl;
  const int size = buffer.size() < INT_MAX ? static_cast<int>(buffer.size()) : INT_MAX;

  ERR_clear_error();
  int result = 0;
  switch (kind) {
    case Kind::Handshake:
      result = SSL_do_handshake(ssl);
      break;
    case Kind::Read:
      result = SSL_read(ssl, buffer.data(), size);
      break;
    case Kind::Write:
      result = SSL_write(ssl, buffer.data(), size);
      break;
    case Kind::Shutdown:
      result = SSL_shutdown(ssl);
      if (result == 0) result = 1;  // close_notify sent; the peer's is not awaited
      break;
  }
  if (result > 0)
    return {Next::Done,
            {},
            kind == Kind::Read || kind == Kind::Write ? static_cast<std::size_t>(result) : 0};
  const int error = SSL_get_error(ssl, result);
  const unsigned long library_error = ERR_get_error();
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_WANT_READ:
      // A shutdown that would wait for the peer's close_notify is done.
      if (kind == Kind::Shutdown) return {};
      return {Next::WaitRead, {}, 0};
    case SSL_ERROR_WANT_WRITE:
      return {Next::WaitWrite, {}, 0};
    case SSL_ERROR_ZERO_RETURN:
      return {Next::Done, net::error::eof, 0};
    default:
      break;
  }
  ErrorCode ec;
  if (error == SSL_ERROR_SSL && library_error != 0) {
    // (An alert about it that the socket refused does not hide it.)
    ec.assign(static_cast<int>(library_error), net::error::get_ssl_category());
  } else if (core.socket_errno != 0) {
    ec.assign(core.socket_errno, boost::system::system_category());
  } else if (core.saw_end) {
    // The end of TCP: a clean end only after the peer's close_notify.
    ec = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN)
             ? ErrorCode(net::error::eof)
             : ErrorCode(net::ssl::error::stream_truncated);
  } else if (library_error != 0) {
    ec.assign(static_cast<int>(library_error), net::error::get_ssl_category());
  } else if (error == SSL_ERROR_SYSCALL) {
    ec = net::ssl::error::unspecified_system_error;
  } else {
    ec = net::ssl::error::unexpected_result;
  }
  return {Next::Done, ec, 0};
}

}  // namespace brelvo::proxy
