#pragma once
// A stand-in helper for transport tests: listens on a SOCK_SEQPACKET socket
// at a path in the test's directory and answers each packet as the test's
// function says. It runs one thread of its own; every method is thread-safe.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace brelvo::testing {

struct PeerAction {
  enum class Kind { reply, close, silent };
  Kind kind = Kind::reply;
  std::string text;  // the reply packet
};

inline PeerAction reply_with(std::string text) {
  return {PeerAction::Kind::reply, std::move(text)};
}
inline PeerAction close_connection() { return {PeerAction::Kind::close, {}}; }
inline PeerAction stay_silent() { return {PeerAction::Kind::silent, {}}; }

class SeqpacketPeer {
 public:
  // `answer(connection, request)`: connection counts from 0 in accept order.
  using Answer = std::function<PeerAction(int connection, const std::string& request)>;

  SeqpacketPeer(const std::filesystem::path& socket_path, Answer answer)
      : answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    std::memcpy(address.sun_path, path.data(), path.size() + 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener_, 8) || ::chmod(path.c_str(), 0666) || ::pipe2(wake_, O_CLOEXEC))
      throw std::runtime_error("cannot start the stand-in helper at " + path);
    thread_ = std::thread([this] { serve(); });
  }
  ~SeqpacketPeer() {
    char byte = 0;
    (void)::write(wake_[1], &byte, 1);
    join_within(thread_, "the stand-in helper to stop");
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
  }
  SeqpacketPeer(const SeqpacketPeer&) = delete;
  SeqpacketPeer& operator=(const SeqpacketPeer&) = delete;

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Waits until the client has ended `count` connections in all.
  bool wait_client_closed(int count) {
    std::unique_lock lock(mutex_);
    return wait_until(
        cv_, lock, [&] { return client_closed_ >= count; }, "the client to close its connection");
  }

 private:
  struct Connection {
    int fd;
    int index;
  };

  void serve() {
    std::vector<Connection> open;
    std::vector<char> buffer(128 * 1024);
    for (;;) {
      std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Connection& c : open) watched.push_back({c.fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents != 0) break;
      if (watched[1].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd >= 0) open.push_back({fd, accepted_++});
      }
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        Connection& c = open[i - 2];
        const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          finish(c, true);
          continue;
        }
        const std::string request(buffer.data(), static_cast<std::size_t>(n));
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        const PeerAction action = answer_(c.index, request);
        if (action.kind == PeerAction::Kind::reply)
          (void)::send(c.fd, action.text.data(), action.text.size(), MSG_NOSIGNAL);
        else if (action.kind == PeerAction::Kind::close)
          finish(c, false);
      }
      std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    }
    for (Connection& c : open) ::close(c.fd);
  }

  void finish(Connection& c, bool by_client) {
    ::close(c.fd);
    c.fd = -1;
    std::lock_guard lock(mutex_);
    if (by_client) ++client_closed_;
    cv_.notify_all();
  }

  Answer answer_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;  // guarded by mutex_
  int accepted_ = 0;                   // guarded by mutex_
  int client_closed_ = 0;              // guarded by mutex_
};

}  // namespace brelvo::testing
