#pragma once
// A page of the desktop shell, driven from a test: opens a session through
// /__brelvo/open (keeping the cookie), connects the window's WebSocket with
// the server's own Origin, and makes command calls and shell operations as
// the page's bridge does. Every wait is bounded by kWaitLimit; a wait that
// runs out fails the test and throws.
//
//   auto page = ShellClient::open(shell->port(), shell->token(), "main");
//   auto answer = page->invoke("get_flow", {{"id", "x"}});  // {ok, text}
//   auto payload = page->next_event("app-menu-select");
//
// The socket is served by a thread of the client's own; the public calls are
// for one test thread.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace brelvo::testing {

namespace shell_client_detail {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
inline constexpr auto use_result = net::as_tuple(net::use_awaitable);
}  // namespace shell_client_detail

// Header fields of a raw request. A field given an empty value is left out.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// One request on a connection of its own to 127.0.0.1:<port>, with exactly
// the given fields (no Host unless given). Throws when the server cannot be
// reached or does not answer within the limit.
inline HttpResponse raw_http(std::uint16_t port, boost::beast::http::verb method,
                             const std::string& target, const std::string& body = {},
                             const HeaderList& headers = {}) {
  using namespace shell_client_detail;
  http::request<http::string_body> request{method, target, 11};
  for (const auto& [name, value] : headers) {
    if (!value.empty()) request.set(name, value);
  }
  request.body() = body;
  if (!body.empty() || method == http::verb::post) request.prepare_payload();
  net::io_context io(1);
  std::optional<HttpResponse> response;
  std::string failure;
  auto exchange = [&]() -> net::awaitable<void> {
    beast::tcp_stream stream(io);
    stream.expires_after(kWaitLimit);
    const net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    auto [connect_ec] = co_await stream.async_connect(endpoint, use_result);
    if (connect_ec) {
      failure = "connect: " + connect_ec.message();
      co_return;
    }
    auto [write_ec, written] = co_await http::async_write(stream, request, use_result);
    if (write_ec) {
      failure = "write: " + write_ec.message();
      co_return;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, use_result);
    if (read_ec) {
      failure = "read: " + read_ec.message();
      co_return;
    }
    response = parser.release();
  };
  net::co_spawn(io, exchange(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run_for(kWaitLimit + std::chrono::seconds(1));
  if (!response) {
    ADD_FAILURE() << method << " " << target << " failed: " << failure;
    throw std::runtime_error("HTTP request failed: " + failure);
  }
  return std::move(*response);
}

class ShellClient {
 public:
  // The outcome of a call: ok with the value as JSON text, or the error text.
  struct Answer {
    bool ok = false;
    std::string text;
    // When the reply frame was read, before it was parsed (for timings).
    std::chrono::steady_clock::time_point received{};
  };

  // Opens a session for window `label` and connects its page. Throws (after
  // failing the test) when any step is refused.
  static std::unique_ptr<ShellClient> open(std::uint16_t port, const std::string& token,
                                           const std::string& label = "main") {
    std::unique_ptr<ShellClient> client(new ShellClient(port, label));
    const std::string target = "/__brelvo/open?token=" + token + "&window=" + label;
    auto response =
        raw_http(port, boost::beast::http::verb::get, target, {}, {{"Host", client->host()}});
    if (response.result_int() != 302) {
      ADD_FAILURE() << "open answered " << response.result_int();
      throw std::runtime_error("open refused");
    }
    std::string set_cookie(response[boost::beast::http::field::set_cookie]);
    client->cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    client->location_ = std::string(response[boost::beast::http::field::location]);
    client->connect();
    return client;
  }

  ~ShellClient() {
    boost::asio::post(io_, [this] {
      boost::beast::error_code ignored;
      boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    });
    work_.reset();
    join_within(thread_, "the shell client's thread");
  }
  ShellClient(const ShellClient&) = delete;
  ShellClient& operator=(const ShellClient&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& label() const { return label_; }
  // "brelvo_session=<token>", as the open answer set it.
  const std::string& cookie() const { return cookie_; }
  // Where the open answer redirected to.
  const std::string& location() const { return location_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // A request with this page's Host, cookie and (for POST) Origin; `headers`
  // replace those (an empty value removes the field) or add others.
  HttpResponse http(boost::beast::http::verb method, const std::string& target,
                    const std::string& body = {}, const HeaderList& headers = {}) const {
    HeaderList all = {{"Host", host()}, {"Cookie", cookie_}};
    if (method == boost::beast::http::verb::post) all.emplace_back("Origin", origin());
    for (const auto& [name, value] : headers) {
      bool replaced = false;
      for (auto& [n, v] : all) {
        if (boost::beast::iequals(n, name)) {
          v = value;
          replaced = true;
        }
      }
      if (!replaced) all.emplace_back(name, value);
    }
    return raw_http(port_, method, target, body, all);
  }

  // Sends a frame as it stands (for malformed frames).
  void send_text(std::string frame) {
    auto text = std::make_shared<const std::string>(std::move(frame));
    boost::asio::post(io_, [this, text] { queue_write(text); });
  }

  // Starts a command call or shell operation; returns its id.
  std::int64_t start_invoke(const std::string& cmd,
                            const nlohmann::json& args = nlohmann::json::object()) {
    const std::int64_t id = next_id_++;
    send_text(nlohmann::json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  std::int64_t start_shell_op(const std::string& op,
                              const nlohmann::json& args = nlohmann::json::object()) {
    const std::int64_t id = next_id_++;
    send_text(nlohmann::json{{"t", "shell"}, {"id", id}, {"op", op}, {"args", args}}.dump());
    return id;
  }

  // The reply to call `id`.
  Answer wait_reply(std::int64_t id) {
    nlohmann::json frame =
        take("the reply to call " + std::to_string(id), [id](const nlohmann::json& f) {
          return f.value("t", "") == "reply" && f.value("id", -1) == id;
        });
    std::chrono::steady_clock::time_point received;
    {
      std::lock_guard lock(mutex_);
      received = reply_arrivals_[id];
      reply_arrivals_.erase(id);
    }
    if (frame.value("ok", false)) return {true, frame["value"].dump(), received};
    return {false,
            frame["error"].is_string() ? frame["error"].get<std::string>() : frame["error"].dump(),
            received};
  }

  // The whole reply frame of call `id`, for the fields beside the value.
  nlohmann::json wait_reply_frame(std::int64_t id) {
    nlohmann::json frame =
        take("the reply to call " + std::to_string(id), [id](const nlohmann::json& f) {
          return f.value("t", "") == "reply" && f.value("id", -1) == id;
        });
    std::lock_guard lock(mutex_);
    reply_arrivals_.erase(id);
    return frame;
  }

  Answer invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return wait_reply(start_invoke(cmd, args));
  }
  Answer shell_op(const std::string& op, const nlohmann::json& args = nlohmann::json::object()) {
    return wait_reply(start_shell_op(op, args));
  }

  // The payload of the next event `name` (earlier frames of other kinds
  // stay queued).
  nlohmann::json next_event(const std::string& name) {
    return take("the event " + name, [&name](const nlohmann::json& f) {
      return f.value("t", "") == "event" && f.value("event", "") == name;
    })["payload"];
  }
  // The state of the next {"t":"window"} frame.
  nlohmann::json next_window_state() {
    return take("a window state",
                [](const nlohmann::json& f) { return f.value("t", "") == "window"; })["state"];
  }
  // Whether an event `name` arrives within `limit` (no failure when not).
  bool event_arrives(const std::string& name, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& f : frames_) {
        if (f.value("t", "") == "event" && f.value("event", "") == name) return true;
      }
      return false;
    });
  }
  // Waits until the server closes the socket; false (and a failure) when it
  // stays open.
  bool wait_closed() {
    std::unique_lock lock(mutex_);
    return wait_until(
        cv_, lock, [this] { return closed_; }, "the page's socket to close");
  }
  // How many binary messages carried the reply to call `id`; 0 when it came
  // as text (ask after it came).
  int binary_pieces(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = binary_pieces_.find(id);
    return it == binary_pieces_.end() ? 0 : it->second;
  }
  // Frames received and not yet taken.
  std::vector<nlohmann::json> pending_frames() {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
  }

 private:
  using net_io = boost::asio::io_context;
  static constexpr auto& use_result = shell_client_detail::use_result;
  template <class T>
  using Awaitable = boost::asio::awaitable<T>;

  ShellClient(std::uint16_t port, std::string label)
      : port_(port), label_(std::move(label)), ws_(io_) {}

  void connect() {
    namespace beast = boost::beast;
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    std::string failure = "no answer";
    bool connected = false;
    auto handshake = [&]() -> Awaitable<void> {
      auto& stream = beast::get_lowest_layer(ws_);
      stream.expires_after(kWaitLimit);
      const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port_);
      auto [connect_ec] = co_await stream.async_connect(endpoint, use_result);
      if (connect_ec) {
        failure = connect_ec.message();
        co_return;
      }
      // As a browser does: calls go out at once.
      boost::system::error_code ignored;
      stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
      ws_.set_option(websocket::stream_base::decorator(
          [cookie = cookie_, origin = origin()](websocket::request_type& request) {
            request.set(http::field::cookie, cookie);
            request.set(http::field::origin, origin);
          }));
      const std::string target = "/__brelvo/ipc?window=" + label_;
      const std::string host_name = host();
      websocket::response_type response;
      auto [ec] = co_await ws_.async_handshake(response, host_name, target, use_result);
      if (ec) {
        failure = ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")";
        co_return;
      }
      stream.expires_never();
      ws_.read_message_max(512 * 1024 * 1024);
      connected = true;
    };
    boost::asio::co_spawn(io_, handshake(), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.run_for(kWaitLimit + std::chrono::seconds(1));
    io_.restart();
    if (!connected) {
      ADD_FAILURE() << "the page of " << label_ << " could not connect: " << failure;
      throw std::runtime_error("WebSocket connect failed");
    }
    work_.emplace(io_.get_executor());
    boost::asio::co_spawn(io_, read_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  Awaitable<void> read_loop() {
    boost::beast::flat_buffer buffer;
    // Large replies (a flow list) arrive whole: a buffer that starts small
    // is grown and copied many times over while one is read.
    buffer.reserve(std::size_t{4} << 20);
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer, use_result);
      if (ec) break;
      const auto received = std::chrono::steady_clock::now();
      std::string text = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(n);
      int pieces = 0;
      if (ws_.got_binary()) {
        // A piece of a large reply: a byte saying whether more follow, then
        // the next part of the reply's text.
        const bool more = !text.empty() && text[0] == '\1';
        if (!text.empty()) pieces_text_.append(text, 1);
        ++pieces_seen_;
        if (more) continue;
        text = std::move(pieces_text_);
        pieces_text_.clear();
        pieces = std::exchange(pieces_seen_, 0);
      }
      auto frame = nlohmann::json::parse(text, nullptr, false);
      std::lock_guard lock(mutex_);
      if (frame.is_object() && frame.value("t", "") == "reply" && frame["id"].is_number_integer()) {
        reply_arrivals_[frame["id"].get<std::int64_t>()] = received;
        if (pieces > 0) binary_pieces_[frame["id"].get<std::int64_t>()] = pieces;
      }
      frames_.push_back(std::move(frame));
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  // Server-thread side of writes: one at a time, in order.
  void queue_write(std::shared_ptr<const std::string> text) {
    writes_.push_back(std::move(text));
    if (writing_) return;
    writing_ = true;
    boost::asio::co_spawn(io_, write_pump(), boost::asio::detached);
  }
  Awaitable<void> write_pump() {
    while (!writes_.empty()) {
      auto text = writes_.front();
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(*text), use_result);
      writes_.pop_front();
      if (ec) {
        writes_.clear();
        break;
      }
    }
    writing_ = false;
  }

  template <class Match>
  nlohmann::json take(const std::string& what, Match match) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    auto ready = [&] {
      for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (match(*it)) {
          found = std::move(*it);
          frames_.erase(it);
          return true;
        }
      }
      return closed_;
    };
    if (!wait_until(cv_, lock, ready, what) || !found) {
      if (!found) ADD_FAILURE() << "the socket closed before " << what;
      throw std::runtime_error("gave up waiting for " + what);
    }
    return std::move(*found);
  }

  std::uint16_t port_;
  std::string label_;
  std::string cookie_;
  std::string location_;
  net_io io_{1};
  // Keeps the client's thread running; made once the page is connected.
  std::optional<boost::asio::executor_work_guard<net_io::executor_type>> work_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::thread thread_;
  std::int64_t next_id_ = 1;

  // Client thread only.
  std::string pieces_text_;  // the text of the binary pieces of a reply so far
  int pieces_seen_ = 0;
  std::deque<std::shared_ptr<const std::string>> writes_;
  bool writing_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> frames_;  // guarded by mutex_
  std::map<std::int64_t, std::chrono::steady_clock::time_point>
      reply_arrivals_;                         // guarded by mutex_
  std::map<std::int64_t, int> binary_pieces_;  // guarded by mutex_
  bool closed_ = false;                        // guarded by mutex_
};

}  // namespace brelvo::testing
