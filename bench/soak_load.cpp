// Soak load for bench/soak and bench/crash: holds C connections to a proxy at
// once, each slot of one kind and opening a new connection of that kind when
// its last one ends, until the deadline:
//   http     keep-alive GETs through the proxy (absolute form), paused between
//   tunnel   CONNECT, TLS checked against the proxy's CA, then GETs
//   ws       a WebSocket upgrade, then text messages echoed by the upstream
//   stall    half a request head, then silence until the proxy or we give up
//   reset    a whole request, then a reset (SO_LINGER 0) before the answer
//   garbage  bytes that are no HTTP, then waits for an answer or the close
// Every session is bounded by a 30 s watchdog that closes its socket (its
// steps then fail with "Operation canceled" or "Bad file descriptor").
// Prints one JSON line: per kind the connections, answers and echoes, and
// errors by kind and text.
// Paths carry the kind and --tag (/soak/<kind>/<tag>/) so that stored flows
// can be counted per kind (the closing slash keeps tag r1 apart from r10).
//
//   soak_load --proxy 127.0.0.1:P --http H:P --https H:P --ca brelvo-ca.pem
//             [--connections 2000] [--seconds 60] [--mix http=30,tunnel=30,...]
//             [--tag t] [--threads 4]
//   soak_load --serve HTTP_PORT HTTPS_PORT CERT KEY   (the upstream: 1 KiB
//             answers with keep-alive on both ports, WebSocket echo on HTTP)
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

enum Kind { kHttp, kTunnel, kWs, kStall, kReset, kGarbage, kKinds };
const char* const kKindNames[kKinds] = {"http", "tunnel", "ws", "stall", "reset", "garbage"};

struct Options {
  tcp::endpoint proxy;
  std::string http;   // upstream host:port, plain HTTP and WebSocket
  std::string https;  // upstream host:port, TLS
  std::string ca;
  std::string tag = "t";
  int connections = 2000;
  double seconds = 60;
  int threads = 4;
  int mix[kKinds] = {30, 30, 10, 10, 10, 10};
};

struct Counters {
  std::atomic<long> connections[kKinds]{};
  std::atomic<long> answers[kKinds]{};   // responses (http, tunnel, garbage) or 101s (ws)
  std::atomic<long> echoes{0};           // WebSocket messages echoed
  std::atomic<long> closed_by_proxy{0};  // stalled clients the proxy let go
  std::atomic<long> open{0};
  std::atomic<long> peak_open{0};
  std::mutex mutex;
  std::map<std::string, long> errors;  // "kind: text" -> count, guarded by mutex

  void fail(Kind kind, const std::string& text) {
    std::lock_guard lock(mutex);
    ++errors[std::string(kKindNames[kind]) + ": " + text];
  }
};

const std::string kBody(1024, 'a');

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads one head from `stream` into `buffer` (bytes past it stay there);
// gives the head, or throws when the stream ends first.
template <typename Stream>
awaitable<std::string> read_head(Stream& stream, std::string& buffer) {
  auto dynamic = asio::dynamic_buffer(buffer, 65536);
  std::size_t n = co_await asio::async_read_until(stream, dynamic, "\r\n\r\n", use_awaitable);
  std::string head = buffer.substr(0, n);
  buffer.erase(0, n);
  co_return head;
}

// Reads one response with a Content-Length body; gives its head.
template <typename Stream>
awaitable<std::string> read_response(Stream& stream, std::string& buffer) {
  std::string head = co_await read_head(stream, buffer);
  std::string low = lower(head);
  std::size_t length = 0;
  if (auto at = low.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoul(low.c_str() + at + 17, nullptr, 10);
  if (buffer.size() < length) {
    auto dynamic = asio::dynamic_buffer(buffer, 1 << 20);
    auto exactly = asio::transfer_exactly(length - buffer.size());
    co_await asio::async_read(stream, dynamic, exactly, use_awaitable);
  }
  buffer.erase(0, length);
  co_return head;
}

template <typename Stream>
awaitable<void> write_all(Stream& stream, const std::string& text) {
  auto buffer = asio::buffer(text);
  co_await asio::async_write(stream, buffer, use_awaitable);
}

awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_awaitable);
}

bool is_2xx(const std::string& head) { return head.size() > 9 && head[9] == '2'; }
bool says_close(const std::string& head) {
  return lower(head).find("\r\nconnection: close") != std::string::npos;
}

std::string websocket_accept(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// One WebSocket frame: FIN, `opcode`, masked when `mask`.
std::string ws_frame(int opcode, const std::string& payload, bool mask) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const char mask_bit = mask ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(mask_bit | static_cast<char>(payload.size())));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  }
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (mask) frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame.push_back(mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  return frame;
}

// Reads one frame; gives {opcode, payload} (unmasked).
template <typename Stream>
awaitable<std::pair<int, std::string>> read_frame(Stream& stream, std::string& buffer) {
  auto dynamic = asio::dynamic_buffer(buffer, 1 << 20);
  while (buffer.size() < 2) {
    auto at_least = asio::transfer_at_least(1);
    co_await asio::async_read(stream, dynamic, at_least, use_awaitable);
  }
  const auto b1 = static_cast<unsigned char>(buffer[1]);
  std::size_t header = 2, length = b1 & 0x7f;
  if (length == 126) header = 4;
  if (length == 127) throw std::runtime_error("frame too long");
  if (b1 & 0x80) header += 4;
  while (buffer.size() < header) {
    auto at_least = asio::transfer_at_least(1);
    co_await asio::async_read(stream, dynamic, at_least, use_awaitable);
  }
  if (length == 126)
    length = static_cast<std::size_t>(static_cast<unsigned char>(buffer[2]) << 8 |
                                      static_cast<unsigned char>(buffer[3]));
  while (buffer.size() < header + length) {
    auto at_least = asio::transfer_at_least(1);
    co_await asio::async_read(stream, dynamic, at_least, use_awaitable);
  }
  std::string payload = buffer.substr(header, length);
  if (b1 & 0x80)
    for (std::size_t i = 0; i < length; ++i) payload[i] ^= buffer[header - 4 + i % 4];
  const int opcode = static_cast<unsigned char>(buffer[0]) & 0x0f;
  buffer.erase(0, header + length);
  co_return std::make_pair(opcode, payload);
}

// ---- the client ----

class Client {
 public:
  Client(const Options& options, asio::ssl::context& tls, Counters& counters,
         Clock::time_point deadline)
      : options_(options), tls_(tls), counters_(counters), deadline_(deadline) {}

  // Runs sessions of `kind` one after another until the deadline.
  awaitable<void> slot(Kind kind, unsigned seed) {
    std::mt19937 random(seed);
    while (Clock::now() < deadline_) {
      const auto executor = co_await asio::this_coro::executor;
      tcp::socket socket(executor);
      // Closes the socket when a session takes far longer than planned.
      asio::steady_timer watchdog(executor, 30s);
      watchdog.async_wait([&socket](boost::system::error_code ec) {
        if (!ec) socket.close(ec);
      });
      bool ok = true;
      std::string error;
      try {
        co_await socket.async_connect(options_.proxy, use_awaitable);
        counters_.connections[kind].fetch_add(1);
        const long open = counters_.open.fetch_add(1) + 1;
        long peak = counters_.peak_open.load();
        while (open > peak && !counters_.peak_open.compare_exchange_weak(peak, open)) {
        }
        try {
          co_await session(kind, socket, random);
        } catch (const boost::system::system_error& e) {
          ok = false;
          error = e.code().message();
        } catch (const std::exception& e) {
          ok = false;
          error = e.what();
        }
        counters_.open.fetch_sub(1);
      } catch (const boost::system::system_error& e) {
        ok = false;
        error = "connect: " + e.code().message();
      } catch (const std::exception& e) {
        ok = false;
        error = std::string("connect: ") + e.what();
      }
      watchdog.cancel();
      if (!ok) {
        counters_.fail(kind, error);
        co_await pause(100ms);  // no tight loop against a proxy that refuses
      }
    }
  }

 private:
  std::string request(Kind kind, const std::string& host, bool absolute) const {
    const std::string path = "/soak/" + std::string(kKindNames[kind]) + "/" + options_.tag + "/";
    return "GET " + (absolute ? "http://" + host : std::string()) + path +
           " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  }

  // A session ends when its planned requests are done or the deadline passed.
  int planned(std::mt19937& random) const { return 2 + static_cast<int>(random() % 8); }
  std::chrono::milliseconds gap(std::mt19937& random) const {
    return std::chrono::milliseconds(100 + random() % 600);
  }

  awaitable<void> session(Kind kind, tcp::socket& socket, std::mt19937& random) {
    switch (kind) {
      case kHttp:
        co_await http(socket, random);
        break;
      case kTunnel:
        co_await tunnel(socket, random);
        break;
      case kWs:
        co_await websocket(socket, random);
        break;
      case kStall:
        co_await stall(socket, random);
        break;
      case kReset:
        co_await reset(socket);
        break;
      default:
        co_await garbage(socket, random);
        break;
    }
  }

  awaitable<void> http(tcp::socket& socket, std::mt19937& random) {
    const std::string text = request(kHttp, options_.http, true);
    std::string buffer;
    const int n = planned(random);
    for (int i = 0; i < n && Clock::now() < deadline_; ++i) {
      co_await write_all(socket, text);
      std::string head = co_await read_response(socket, buffer);
      if (!is_2xx(head)) throw std::runtime_error("status " + head.substr(9, 3));
      counters_.answers[kHttp].fetch_add(1);
      if (says_close(head)) break;
      co_await pause(gap(random));
    }
  }

  awaitable<void> tunnel(tcp::socket& socket, std::mt19937& random) {
    const std::string connect =
        "CONNECT " + options_.https + " HTTP/1.1\r\nHost: " + options_.https + "\r\n\r\n";
    co_await write_all(socket, connect);
    std::string buffer;
    std::string head = co_await read_head(socket, buffer);
    if (!is_2xx(head)) throw std::runtime_error("CONNECT " + head.substr(9, 3));
    if (!buffer.empty()) throw std::runtime_error("bytes after the CONNECT answer");
    asio::ssl::stream<tcp::socket&> tls(socket, tls_);
    const std::string host = options_.https.substr(0, options_.https.rfind(':'));
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    co_await tls.async_handshake(asio::ssl::stream_base::client, use_awaitable);
    const std::string text = request(kTunnel, options_.https, false);
    const int n = planned(random);
    for (int i = 0; i < n && Clock::now() < deadline_; ++i) {
      co_await write_all(tls, text);
      head = co_await read_response(tls, buffer);
      if (!is_2xx(head)) throw std::runtime_error("status " + head.substr(9, 3));
      counters_.answers[kTunnel].fetch_add(1);
      if (says_close(head)) break;
      co_await pause(gap(random));
    }
    boost::system::error_code ignored;
    tls.shutdown(ignored);  // close_notify; the peer's answer is not awaited
  }

  awaitable<void> websocket(tcp::socket& socket, std::mt19937& random) {
    const std::string key = "c29hay1sb2FkLWtleS0xMg==";
    const std::string upgrade = "GET http://" + options_.http + "/soak/ws/" + options_.tag + "/" +
                                " HTTP/1.1\r\nHost: " + options_.http +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " +
                                key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    co_await write_all(socket, upgrade);
    std::string buffer;
    std::string head = co_await read_head(socket, buffer);
    if (head.compare(9, 3, "101") != 0) throw std::runtime_error("upgrade " + head.substr(9, 3));
    counters_.answers[kWs].fetch_add(1);
    const int n = planned(random);
    for (int i = 0; i < n && Clock::now() < deadline_; ++i) {
      const std::string message = "soak message " + std::to_string(i);
      const std::string frame = ws_frame(1, message, true);
      co_await write_all(socket, frame);
      auto [opcode, payload] = co_await read_frame(socket, buffer);
      if (opcode != 1 || payload != message) throw std::runtime_error("echo differs");
      counters_.echoes.fetch_add(1);
      co_await pause(gap(random));
    }
    const std::string close = ws_frame(8, std::string("\x03\xe8", 2), true);
    co_await write_all(socket, close);
    auto frame = co_await read_frame(socket, buffer);
    if (frame.first != 8) throw std::runtime_error("no close answer");
  }

  awaitable<void> stall(tcp::socket& socket, std::mt19937& random) {
    const std::string part =
        "GET http://" + options_.http + "/soak/stall/" + options_.tag + "/ HTTP/1.1\r\nHost: ";
    co_await write_all(socket, part);
    // Silent for a while; a proxy that closes first is within its rights.
    const auto hold = std::chrono::milliseconds(2000 + random() % 6000);
    const auto until = std::min(Clock::now() + hold, deadline_);
    asio::steady_timer timer(socket.get_executor(), until);
    timer.async_wait([&socket](boost::system::error_code ec) {
      if (!ec) socket.cancel(ec);
    });
    char byte;
    boost::system::error_code ec;
    auto one = asio::buffer(&byte, 1);
    auto token = asio::redirect_error(use_awaitable, ec);
    co_await socket.async_read_some(one, token);
    timer.cancel();
    if (ec != asio::error::operation_aborted) counters_.closed_by_proxy.fetch_add(1);
  }

  awaitable<void> reset(tcp::socket& socket) {
    const std::string text = request(kReset, options_.http, true);
    co_await write_all(socket, text);
    socket.set_option(tcp::socket::linger(true, 0));
    socket.close();  // a reset, not a FIN
  }

  awaitable<void> garbage(tcp::socket& socket, std::mt19937& random) {
    std::string junk(64 + random() % 512, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    junk += "\r\n\r\n";
    co_await write_all(socket, junk);
    std::string buffer;
    boost::system::error_code ec;
    auto dynamic = asio::dynamic_buffer(buffer, 65536);
    auto token = asio::redirect_error(use_awaitable, ec);
    co_await asio::async_read_until(socket, dynamic, "\r\n\r\n", token);
    // An error answer or the close are both fine; only the watchdog is not.
    if (!ec)
      counters_.answers[kGarbage].fetch_add(1);
    else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
      throw std::runtime_error("neither answered nor closed");
  }

  const Options& options_;
  asio::ssl::context& tls_;
  Counters& counters_;
  Clock::time_point deadline_;
};

// ---- the upstream ----

template <typename Stream>
awaitable<void> serve_stream(Stream& stream) {
  std::string buffer;
  for (;;) {
    std::string head = co_await read_head(stream, buffer);
    std::string low = lower(head);
    if (auto at = low.find("\r\nsec-websocket-key:"); at != std::string::npos) {
      auto start = head.find_first_not_of(' ', at + 20);
      std::string key = head.substr(start, head.find("\r\n", start) - start);
      const std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          websocket_accept(key) + "\r\n\r\n";
      co_await write_all(stream, answer);
      for (;;) {
        auto [opcode, payload] = co_await read_frame(stream, buffer);
        const std::string frame = ws_frame(opcode, payload, false);
        co_await write_all(stream, frame);
        if (opcode == 8) co_return;
      }
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    co_await write_all(stream, answer);
  }
}

awaitable<void> serve_one(tcp::socket socket, asio::ssl::context* tls) {
  try {
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
      co_await serve_stream(stream);
    } else {
      co_await serve_stream(socket);
    }
  } catch (const std::exception&) {
    // The peer went away: nothing to count here.
  }
}

awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context* tls) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_one(std::move(socket), tls), asio::detached);
  }
}

bool parse_endpoint(const std::string& text, tcp::endpoint& endpoint) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(text.substr(0, colon), ec);
  if (ec) return false;
  endpoint =
      tcp::endpoint(address, static_cast<unsigned short>(std::atoi(text.c_str() + colon + 1)));
  return true;
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(int argc, char** argv) {
  if (argc != 6) return 2;
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(argv[4]);
  tls.use_private_key_file(argv[5], asio::ssl::context::pem);
  const auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor plain(io, tcp::endpoint(loopback, static_cast<unsigned short>(std::atoi(argv[2]))));
  tcp::acceptor secure(io,
                       tcp::endpoint(loopback, static_cast<unsigned short>(std::atoi(argv[3]))));
  plain.listen(4096);
  secure.listen(4096);
  asio::co_spawn(io, accept_loop(plain, nullptr), asio::detached);
  asio::co_spawn(io, accept_loop(secure, &tls), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  return 0;
}

bool parse_mix(const std::string& text, int (&mix)[kKinds]) {
  for (int& m : mix) m = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    int k = 0;
    while (k < kKinds && item.substr(0, eq) != kKindNames[k]) ++k;
    if (k == kKinds) return false;
    mix[k] = std::atoi(item.c_str() + eq + 1);
    start = end + 1;
  }
  return true;
}

int usage() {
  std::fputs(
      "usage: soak_load --proxy H:P --http H:P --https H:P --ca FILE [--connections C]\n"
      "                 [--seconds S] [--mix http=30,tunnel=30,ws=10,stall=10,reset=10,"
      "garbage=10]\n                 [--tag T] [--threads N]\n"
      "       soak_load --serve HTTP_PORT HTTPS_PORT CERT KEY\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  raise_descriptor_limit();
  if (argc > 1 && std::string(argv[1]) == "--serve") return serve(argc, argv) == 0 ? 0 : usage();
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--proxy") {
      if (!parse_endpoint(value, options.proxy)) return usage();
    } else if (arg == "--http") {
      options.http = value;
    } else if (arg == "--https") {
      options.https = value;
    } else if (arg == "--ca") {
      options.ca = value;
    } else if (arg == "--tag") {
      options.tag = value;
    } else if (arg == "--connections") {
      options.connections = std::atoi(value.c_str());
    } else if (arg == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (arg == "--threads") {
      options.threads = std::atoi(value.c_str());
    } else if (arg == "--mix") {
      if (!parse_mix(value, options.mix)) return usage();
    } else {
      return usage();
    }
  }
  int total = 0;
  for (int m : options.mix) total += m;
  if (options.proxy.port() == 0 || options.http.empty() || options.https.empty() ||
      options.ca.empty() || options.connections < 1 || options.seconds <= 0 || total <= 0 ||
      options.threads < 1)
    return usage();

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.load_verify_file(options.ca);
  tls.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_session_cache_mode(tls.native_handle(), SSL_SESS_CACHE_OFF);

  asio::io_context io;
  Counters counters;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  Client client(options, tls, counters, deadline);
  // Slots take kinds in proportion to the mix, and start over the first
  // second so that the proxy's backlog is not the thing measured.
  for (int i = 0; i < options.connections; ++i) {
    int pick = static_cast<int>(static_cast<long>(i) * total / options.connections);
    int kind = 0;
    while (pick >= options.mix[kind]) pick -= options.mix[kind++];
    auto strand = asio::make_strand(io);
    auto delayed = [&client, kind, i, n = options.connections]() -> awaitable<void> {
      co_await pause(std::chrono::milliseconds(1000L * i / n));
      co_await client.slot(static_cast<Kind>(kind), static_cast<unsigned>(i) * 7919u + 1u);
    };
    asio::co_spawn(strand, delayed, asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 1; i < options.threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& thread : threads) thread.join();

  std::string json = "{\"connections\":" + std::to_string(options.connections) +
                     ",\"seconds\":" + std::to_string(options.seconds) +
                     ",\"peak_open\":" + std::to_string(counters.peak_open.load()) + ",\"kinds\":{";
  for (int k = 0; k < kKinds; ++k) {
    json += std::string(k ? "," : "") + "\"" + kKindNames[k] +
            "\":{\"connections\":" + std::to_string(counters.connections[k].load()) +
            ",\"answers\":" + std::to_string(counters.answers[k].load()) + "}";
  }
  json += "},\"echoes\":" + std::to_string(counters.echoes.load()) +
          ",\"stalls_closed_by_proxy\":" + std::to_string(counters.closed_by_proxy.load()) +
          ",\"errors\":{";
  bool first = true;
  for (const auto& [text, count] : counters.errors) {
    std::string clean;
    for (char c : text)
      if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) clean.push_back(c);
    json += std::string(first ? "" : ",") + "\"" + clean + "\":" + std::to_string(count);
    first = false;
  }
  json += "}}";
  std::puts(json.c_str());
  return 0;
}
