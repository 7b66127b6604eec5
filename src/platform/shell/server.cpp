#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/exception_text.h"
#include "platform/shell/instance.h"
#include "platform/shell/shell_impl.h"

namespace brelvo::platform::shell {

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
  tcp::acceptor acceptor(*core->io);
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), core->options->port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error{"Unable to start the interface server: " + ec.message()};
  core->port = acceptor.local_endpoint().port();
  core->acceptor.emplace(std::move(acceptor));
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
  net::post(*core.io, [&core] {
    beast::error_code ignored;
    if (core.acceptor) core.acceptor->close(ignored);
    close_sessions(core);
    for (auto& weak : core.connections) {
      if (auto stream = weak.lock()) stream->socket().close(ignored);
    }
    core.connections.clear();
    core.io->stop();
  });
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

std::string Shell::token() const { return impl_->core->token; }

}  // namespace brelvo::platform::shell
