#pragma once
// A raw SOCK_SEQPACKET client for the helper tests: one JSON object per
// packet out, one packet in, every wait bounded.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brelvo::helper::testing {

class SeqpacketClient {
 public:
  explicit SeqpacketClient(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SeqpacketClient() { close(); }
  SeqpacketClient(const SeqpacketClient&) = delete;
  SeqpacketClient& operator=(const SeqpacketClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send_raw(const std::string& packet) {
    return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
  }
  bool send(const nlohmann::json& request) { return send_raw(request.dump()); }

  // The next packet; none at end of stream, on error, or after 20 s.
  std::optional<std::string> receive_raw() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return std::nullopt;
    std::string buffer(70000, '\0');
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  // The reply as JSON, or {"closed":true} when the helper closed the
  // connection without one.
  nlohmann::json exchange(const nlohmann::json& request) {
    if (!send(request)) return nlohmann::json{{"closed", true}};
    return next();
  }
  nlohmann::json next() {
    auto packet = receive_raw();
    if (!packet) return nlohmann::json{{"closed", true}};
    return nlohmann::json::parse(*packet, nullptr, false);
  }

 private:
  int fd_ = -1;
};

}  // namespace brelvo::helper::testing
