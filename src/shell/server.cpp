#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/close_on_exec.h"
#include "base/exception_text.h"
#include "base/number_text.h"
#include "platform/file_write.h"
#include "shell/instance.h"
#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr auto kIdleLimit = std::chrono::seconds(60);

void log_unexpected(std::exception_ptr e) {
  if (!e) return;
  const std::string text = base::exception_text(e, "shell: unexpected error");
  std::fprintf(stderr, "%s\n", text.c_str());
}

// One HTTP connection: requests answered in order until it closes or turns
// into a page's WebSocket.
net::awaitable<void> serve_connection(Core* core, tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  std::erase_if(core->connections, [](const auto& weak) { return weak.expired(); });
  core->connections.push_back(stream);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    stream->expires_after(kIdleLimit);
    auto [ec, n] = co_await http::async_read(*stream, buffer, parser, use_result);
    if (ec) {
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        Response res{http::status::payload_too_large, 11};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.body() = "Request too large\n";
        res.keep_alive(false);
        res.prepare_payload();
        co_await http::async_write(*stream, res, use_result);
      }
      break;
    }
    Request request = parser.release();
    Route route = route_request(*core, request);
    if (!route.response) {
      stream->expires_never();
      beast::tcp_stream own = std::move(*stream);
      std::string label = std::move(route.upgrade_label);
      co_await run_ipc(core, std::move(own), std::move(request), std::move(label));
      co_return;
    }
    Response& res = *route.response;
    const bool keep_alive = res.keep_alive();
    auto [write_ec, written] = co_await http::async_write(*stream, res, use_result);
    if (write_ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// An acceptor listening on 127.0.0.1:port (0: an ephemeral port); `ec` tells
// why it could not.
tcp::acceptor listen_on_loopback(net::io_context& io, std::uint16_t port, beast::error_code& ec) {
  ec.clear();
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && !base::set_close_on_exec(acceptor.native_handle()))
    ec.assign(errno, boost::system::system_category());
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  return acceptor;
}

// The port kept in `file` by an earlier start; none when the file is missing
// or holds anything but a decimal port number (1-65535).
std::optional<std::uint16_t> read_remembered_port(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto port = base::parse_decimal_u16(digits);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

net::awaitable<void> accept_loop(Core* core) {
  for (;;) {
    auto [ec, socket] = co_await core->acceptor->async_accept(use_result);
    if (ec == net::error::operation_aborted || !core->acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors or a similar passing fault: pause instead of spinning.
      net::steady_timer pause(*core->io, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_result);
      continue;
    }
    // Replies and events are written as they come; Nagle's wait for the
    // peer's delayed acknowledgement would hold a large reply's tail back.
    base::set_close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(*core->io, serve_connection(core, std::move(socket)), log_unexpected);
  }
}

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() { stop(); }

Result<std::unique_ptr<Shell>> Shell::start(Options options) {
  auto core = std::make_unique<Core>();
  core->link = std::make_shared<Link>(core.get());
  core->io = std::make_unique<net::io_context>(1);
  core->state_dir = options.state_dir;
  for (const auto& asset : options.assets) core->assets.emplace(asset.path, &asset);
  for (const auto& def : options.windows) {
    WindowRecord record;
    record.label = def.label;
    record.title = def.title;
    record.url = def.url;
    record.visible = def.visible;
    record.focused = def.focused;
    core->records.push_back(std::move(record));
  }
  core->options = std::make_shared<const Options>(std::move(options));

  beast::error_code ec;
  std::optional<tcp::acceptor> bound;
  if (core->options->port == 0 && !core->options->port_file.empty()) {
    if (auto last = read_remembered_port(core->options->port_file)) {
      bound = listen_on_loopback(*core->io, *last, ec);
      // Taken by another program meanwhile: any free port does.
      if (ec) bound.reset();
    }
  }
  if (!bound) bound = listen_on_loopback(*core->io, core->options->port, ec);
  if (ec) return Error{"Unable to start the interface server: " + ec.message()};
  tcp::acceptor acceptor = std::move(*bound);
  core->port = acceptor.local_endpoint().port();
  core->acceptor.emplace(std::move(acceptor));
  if (core->options->port == 0 && !core->options->port_file.empty()) {
    // Not fatal: the next start merely gets another port.
    if (auto kept = platform::write_file_atomic(core->options->port_file,
                                                std::to_string(core->port) + "\n");
        !kept)
      std::fprintf(stderr, "shell: keeping the interface port failed: %s\n", kept.error().c_str());
  }
  try {
    core->token = make_token();
  } catch (const std::exception& e) {
    return Error{std::string("Unable to start the interface server: ") + e.what()};
  }

  if (!core->state_dir.empty()) {
    StateFile state{static_cast<long>(::getpid()), core->port, core->token};
    if (auto written = write_state_file(core->state_dir, state); !written) {
      return Error{written.error()};
    }
  }

  Core* raw = core.get();
  net::co_spawn(*raw->io, accept_loop(raw), log_unexpected);
  raw->thread = std::thread([raw] {
    for (;;) {
      try {
        raw->io->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "shell: unexpected error: %s\n", e.what());
      }
    }
  });
  auto impl = std::make_unique<Impl>();
  impl->core = std::move(core);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::stop() {
  if (!impl_ || !impl_->core) return;
  Core& core = *impl_->core;
  std::lock_guard stop_lock(core.stop_mutex);
  if (core.stopped) return;
  core.stopped = true;
  core.link->cut();
  net::co_spawn(
      *core.io,
      [&core]() -> net::awaitable<void> {
        beast::error_code ignored;
        if (core.acceptor) core.acceptor->close(ignored);
        co_await flush_sessions(core, std::chrono::milliseconds(500));
        close_sessions(core);
        for (auto& weak : core.connections) {
          if (auto stream = weak.lock()) stream->socket().close(ignored);
        }
        core.connections.clear();
        core.io->stop();
      },
      net::detached);
  if (core.thread.joinable()) core.thread.join();
  // Ends every coroutine still suspended (and the sockets they own) while
  // the rest of the shell is still there.
  core.acceptor.reset();
  core.io.reset();
  if (!core.state_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove(core.state_dir / "shell.json", ignored);
  }
}

std::uint16_t Shell::port() const { return impl_->core->port; }

std::string Shell::open_url(std::string_view label) const {
  std::string url = "http://127.0.0.1:" + std::to_string(impl_->core->port) +
                    "/__brelvo/open?token=" + impl_->core->token;
  if (label != "main") url.append("&window=").append(label);
  return url;
}

std::string Shell::ticket_url(std::string_view label) const {
  Core& core = *impl_->core;
  std::string ticket = make_token();
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(core.ticket_mutex);
    std::erase_if(core.tickets, [now](const auto& t) { return t.second <= now; });
    core.tickets.emplace_back(ticket, now + kTicketLifetime);
  }
  std::string url =
      "http://127.0.0.1:" + std::to_string(core.port) + "/__brelvo/open?ticket=" + ticket;
  if (label != "main") url.append("&window=").append(label);
  return url;
}

std::string Shell::token() const { return impl_->core->token; }

}  // namespace brelvo::shell
