// HTTPS load generator for bench/proxy_load: C connections in parallel, each
// repeatedly opening a TLS connection (directly, or through a proxy's CONNECT
// tunnel), sending N keep-alive GET requests on it and closing it. Counts
// the connections and requests completed before the deadline, and the early
// closes: connections on which an answer before the last one said that the
// connection ends ("Connection: close", or HTTP/1.0 without keep-alive; a
// conforming client would close there and open a new one), or which ended
// before their last answer. Prints one JSON line, with the key-exchange
// group the handshakes negotiated (as this client saw it; "mixed" when they
// differed). The server's certificate
// is not checked (the proxy's own CA would have to be trusted); every
// handshake is a full one (no resumption).
//
//   https_load --connect 127.0.0.1:9090 [--tunnel 127.0.0.1:8443]
//              [--path /1k] [--requests 1] [--connections 30] [--seconds 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string connect_host = "127.0.0.1";
  int connect_port = 0;
  std::string tunnel;  // host:port to CONNECT to; empty = direct
  std::string path = "/1k";
  int requests = 1;
  int connections = 30;
  double seconds = 5;
};

struct Totals {
  std::atomic<long> tunnels{0};
  std::atomic<long> requests{0};
  std::atomic<long> errors{0};
  std::atomic<long> early_closes{0};
  std::mutex mutex;
  std::string first_error;  // guarded by mutex
  std::string group;        // guarded by mutex

  void saw_group(const char* name) {
    std::lock_guard lock(mutex);
    if (group.empty()) {
      group = name;
    } else if (group != name) {
      group = "mixed";
    }
  }

  void fail(const std::string& what) {
    errors.fetch_add(1);
    std::lock_guard lock(mutex);
    if (first_error.empty()) first_error = what;
  }
};

bool split_host_port(const std::string& text, std::string& host, int& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = std::atoi(text.c_str() + colon + 1);
  return port > 0 && port < 65536;
}

int open_socket(const Options& options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.connect_port));
  if (::inet_pton(AF_INET, options.connect_host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends CONNECT and reads the answer's head; true on a 2xx answer.
bool open_tunnel(int fd, const std::string& target, std::string& error) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    error = "CONNECT not sent";
    return false;
  }
  std::string head;
  char byte;
  // Byte by byte, so that nothing of the TLS stream is read here.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &byte, 1, 0) != 1) {
      error = "CONNECT answer cut off";
      return false;
    }
    head.push_back(byte);
  }
  if (head.compare(0, 10, "HTTP/1.1 2") != 0 && head.compare(0, 10, "HTTP/1.0 2") != 0) {
    error = "CONNECT refused: " + head.substr(0, head.find('\r'));
    return false;
  }
  return true;
}

// True when a response head (lower-cased) says that the connection ends
// after it.
bool announces_close(const std::string& head) {
  if (head.find("\r\nconnection: close") != std::string::npos) return true;
  return head.compare(0, 9, "http/1.0 ") == 0 &&
         head.find("\r\nconnection: keep-alive") == std::string::npos;
}

// Reads one response (head, then a Content-Length body) from `ssl`; `buffer`
// keeps bytes read past it. `closes` tells whether its head says that the
// connection ends after it.
bool read_response(SSL* ssl, std::string& buffer, bool& closes, std::string& error) {
  char chunk[16384];
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) {
      error = "response head cut off";
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (buffer.compare(0, 9, "HTTP/1.1 ") != 0 || buffer[9] != '2') {
    error = "status: " + buffer.substr(0, buffer.find('\r'));
    return false;
  }
  std::size_t length = 0;
  std::string head = buffer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  closes = announces_close(head);
  auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    error = "no Content-Length";
    return false;
  }
  length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  const std::size_t total = head_end + 4 + length;
  while (buffer.size() < total) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) {
      error = "response body cut off";
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  buffer.erase(0, total);
  return true;
}

void worker(const Options& options, SSL_CTX* ctx, Clock::time_point deadline, Totals& totals) {
  const std::string host = options.tunnel.empty()
                               ? options.connect_host + ":" + std::to_string(options.connect_port)
                               : options.tunnel;
  const std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::string buffer, error;
  while (Clock::now() < deadline) {
    int fd = open_socket(options);
    if (fd < 0) {
      totals.fail("connect failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    SSL* ssl = nullptr;
    bool ok = options.tunnel.empty() || open_tunnel(fd, options.tunnel, error);
    if (ok) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_connect(ssl) != 1) {
        ok = false;
        error = "TLS handshake failed";
      } else {
        const int id = static_cast<int>(SSL_get_negotiated_group(ssl));
        const char* name = id > 0 ? SSL_group_to_name(ssl, id) : nullptr;
        totals.saw_group(name ? name : "unknown");
      }
    }
    buffer.clear();
    bool closed_early = false;  // counted once per connection
    for (int i = 0; ok && i < options.requests; ++i) {
      if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
        ok = false;
        error = "request not sent";
        break;
      }
      bool closes = false;
      ok = read_response(ssl, buffer, closes, error);
      const bool last = i + 1 == options.requests;
      if (!last && (closes || (!ok && i > 0 && error.find("cut off") != std::string::npos)))
        closed_early = true;
      if (ok && Clock::now() < deadline) totals.requests.fetch_add(1);
    }
    if (closed_early && Clock::now() < deadline) totals.early_closes.fetch_add(1);
    if (ok && Clock::now() < deadline) totals.tunnels.fetch_add(1);
    if (!ok) totals.fail(error);
    if (ssl) SSL_free(ssl);
    ::close(fd);
  }
}

int usage() {
  std::fputs(
      "usage: https_load --connect HOST:PORT [--tunnel HOST:PORT] [--path P] [--requests N]\n"
      "                  [--connections C] [--seconds S]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--connect") {
      if (!split_host_port(value, options.connect_host, options.connect_port)) return usage();
    } else if (arg == "--tunnel") {
      options.tunnel = value;
    } else if (arg == "--path") {
      options.path = value;
    } else if (arg == "--requests") {
      options.requests = std::atoi(value.c_str());
    } else if (arg == "--connections") {
      options.connections = std::atoi(value.c_str());
    } else if (arg == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else {
      return usage();
    }
  }
  if (options.connect_port == 0 || options.requests < 1 || options.connections < 1 ||
      options.seconds <= 0)
    return usage();

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);

  Totals totals;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < options.connections; ++i)
    threads.emplace_back(worker, std::cref(options), ctx, deadline, std::ref(totals));
  for (auto& thread : threads) thread.join();
  SSL_CTX_free(ctx);

  std::string first_error;
  for (char c : totals.first_error)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) first_error.push_back(c);
  std::printf(
      "{\"connections\":%d,\"requests_per_tunnel\":%d,\"seconds\":%.3f,\"tunnels\":%ld,"
      "\"requests\":%ld,\"errors\":%ld,\"early_closes\":%ld,\"tunnels_per_s\":%.1f,"
      "\"requests_per_s\":%.1f,\"group\":\"%s\",\"first_error\":\"%s\"}\n",
      options.connections, options.requests, options.seconds, totals.tunnels.load(),
      totals.requests.load(), totals.errors.load(), totals.early_closes.load(),
      static_cast<double>(totals.tunnels.load()) / options.seconds,
      static_cast<double>(totals.requests.load()) / options.seconds, totals.group.c_str(),
      first_error.c_str());
  return 0;
}
