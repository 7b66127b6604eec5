#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "base/close_on_exec.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

// What `fd` holds from where it is to its end, or to a read error; it stops
// once more than `limit` bytes are in.
std::string read_to_end(int fd, std::size_t limit) {
  std::string text;
  char chunk[4096];
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

constexpr auto kFocusLimit = std::chrono::seconds(5);

std::filesystem::path state_path(const std::filesystem::path& dir) { return dir / "shell.json"; }

}  // namespace

Result<std::filesystem::path> runtime_dir() {
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    dir = std::filesystem::path(runtime) / "brelvo";
  } else {
    auto data = platform::data_dir();
    if (!data) return data;
    dir = data.value();
  }
  if (auto made = platform::create_private_dirs(dir); !made) return Error{made.error()};
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0)
    return Error{"failed to inspect directory " + dir.string() + ": " +
                 platform::os_error_text(errno)};
  if (!S_ISDIR(st.st_mode))
    return Error{"refusing to use " + dir.string() + ": it is not a directory"};
  return dir;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<InstanceLock>> acquire_instance(const std::filesystem::path& dir) {
  const auto path = dir / "instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Error{"failed to open " + path.string() + ": " + platform::os_error_text(errno)};
  InstanceLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return Error{"failed to lock " + path.string() + ": " + platform::os_error_text(errno)};
  }
  return std::optional<InstanceLock>(std::move(lock));
}

Result<> write_state_file(const std::filesystem::path& dir, const StateFile& state) {
  nlohmann::json body = {{"pid", state.pid}, {"port", state.port}, {"token", state.token}};
  return platform::write_file_atomic(state_path(dir), body.dump(), 0600);
}

Result<StateFile> read_state_file(const std::filesystem::path& dir) {
  const auto path = state_path(dir);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return Error{"failed to open " + path.string() + ": " + platform::os_error_text(errno)};
  struct stat st;
  std::string text;
  bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 07777) == 0600;
  if (fits) {
    text = read_to_end(fd, 64 * 1024);
  }
  ::close(fd);
  if (!fits)
    return Error{"refusing to read " + path.string() +
                 ": it is not a private regular file of this user"};
  nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  const auto bad = Error{"the state file " + path.string() + " is not valid"};
  if (body.is_discarded() || !body.is_object()) return bad;
  auto pid = body.find("pid");
  auto port = body.find("port");
  auto token = body.find("token");
  if (pid == body.end() || !pid->is_number_integer() || port == body.end() ||
      !port->is_number_unsigned() || token == body.end() || !token->is_string())
    return bad;
  const auto port_value = port->get<std::uint64_t>();
  if (port_value == 0 || port_value > 65535 || token->get_ref<const std::string&>().empty())
    return bad;
  return StateFile{pid->get<long>(), static_cast<std::uint16_t>(port_value),
                   token->get<std::string>()};
}

namespace {

// The value of `name` in the environment this process was started with,
// as the kernel keeps it: GTK's library constructor takes
// DESKTOP_STARTUP_ID out of the environment before main runs (to end the
// startup notification of its own first window, which a second launch
// never shows). None when /proc cannot be read or the name is not there.
std::optional<std::string> initial_environment_value(std::string_view name) {
  int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::string text = read_to_end(fd, std::size_t{64} << 20);
  ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view entry(text.data() + at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

// The activation token this launch was started with: Wayland's, else the
// X11 startup-notification id; empty for none. The environment as it is now
// first (what this process set itself), then as it was at the start.
std::string launch_activation() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    auto value = initial_environment_value(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

net::awaitable<Result<>> post_focus(beast::tcp_stream& stream, const StateFile& state,
                                    std::string activation) {
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), state.port);
  stream.expires_after(kFocusLimit);
  boost::system::error_code open_ec;
  stream.socket().open(endpoint.protocol(), open_ec);
  if (open_ec) co_return Error{"Unable to reach the running Brelvo: " + open_ec.message()};
  base::set_close_on_exec(stream.socket().native_handle());
  auto [connect_ec] = co_await stream.async_connect(endpoint, use_result);
  if (connect_ec) co_return Error{"Unable to reach the running Brelvo: " + connect_ec.message()};
  const std::string host = "127.0.0.1:" + std::to_string(state.port);
  http::request<http::string_body> request{http::verb::post, "/__brelvo/focus-main", 11};
  request.set(http::field::host, host);
  request.set(http::field::origin, "http://" + host);
  request.set(http::field::cookie, "brelvo_session=" + state.token);
  if (!activation.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = nlohmann::json{{"activation", activation}}.dump();
  }
  request.keep_alive(false);
  request.prepare_payload();
  auto [write_ec, written] = co_await http::async_write(stream, request, use_result);
  if (write_ec) co_return Error{"Unable to reach the running Brelvo: " + write_ec.message()};
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  auto [read_ec, read] = co_await http::async_read(stream, buffer, response, use_result);
  if (read_ec) co_return Error{"The running Brelvo did not answer: " + read_ec.message()};
  if (response.result() != http::status::no_content)
    co_return Error{"The running Brelvo refused to come forward (HTTP " +
                    std::to_string(response.result_int()) + ")"};
  co_return Result<>{};
}

}  // namespace

Result<> focus_running_instance(const std::filesystem::path& dir) {
  auto state = read_state_file(dir);
  if (!state) return Error{state.error()};
  net::io_context io(1);
  beast::tcp_stream stream(io);
  std::optional<Result<>> outcome;
  net::co_spawn(io, post_focus(stream, state.value(), launch_activation()),
                [&outcome](std::exception_ptr e, Result<> result) {
                  if (e) {
                    outcome = Result<>(Error{"Unable to reach the running Brelvo"});
                  } else {
                    outcome = std::move(result);
                  }
                });
  io.run_for(kFocusLimit + std::chrono::seconds(1));
  if (!outcome) return Error{"The running Brelvo did not answer in time"};
  return *std::move(outcome);
}

}  // namespace brelvo::shell
