#include "client_app/client_app.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "client_app/proc_net.h"
#include "model/json_writer.h"
#include "platform/utf8.h"

namespace brelvo::client_app {
namespace {

namespace ip = boost::asio::ip;

struct Connections {
  std::mutex mutex;
  std::unordered_map<std::string, ClientApp> apps;  // guarded by mutex
};

Connections& connections() {
  static Connections* state = new Connections;  // lives until the process ends
  return *state;
}

// Lookups in progress, and a way to wait for them to end.
struct Lookups {
  std::atomic<int> running{0};
  std::mutex mutex;
  std::condition_variable idle;
  LookupFunction replacement;  // guarded by mutex; tests only
};

Lookups& lookups() {
  static Lookups* state = new Lookups;
  return *state;
}

// The threads that run lookups: kMaxLookups of them, started on first use
// (again in a forked child, which has none). A job is only started while
// fewer than kMaxLookups run, so one of them is always free for it.
class LookupWorkers {
 public:
  // Queues `job` for a worker; false when no worker thread can be started.
  bool start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (owner_ != ::getpid()) {
      // A fork copies no threads: start this process's own.
      owner_ = ::getpid();
      jobs_.clear();
      started_ = 0;
    }
    while (started_ < kMaxLookups) {
      try {
        std::thread([this, owner = owner_] { work(owner); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      ++started_;
    }
    if (started_ == 0) return false;
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

 private:
  void work(pid_t owner) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      if (owner_ != owner) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  pid_t owner_ = 0;                         // the process whose threads these are
  int started_ = 0;
};

LookupWorkers& lookup_workers() {
  static LookupWorkers* workers = new LookupWorkers;  // its threads live until the process ends
  return *workers;
}

void finish_lookup() {
  Lookups& l = lookups();
  {
    std::lock_guard lock(l.mutex);
    l.running.fetch_sub(1);
  }
  l.idle.notify_all();
}

bool is_loopback_peer(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

}  // namespace

std::string ClientApp::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  w.string("name", name);
  if (icon)
    w.string("icon", *icon);
  else
    w.null("icon");
  w.close();
  return out;
}

void record(const std::string& connection_id, const ip::tcp::endpoint& peer, std::uint16_t listen_port,
            std::optional<ip::address> listener_address) {
  if (!is_loopback_peer(peer.address())) return;
  Lookups& l = lookups();
  if (l.running.fetch_add(1) >= kMaxLookups) {
    finish_lookup();
    return;
  }
  LookupFunction find;
  {
    std::lock_guard lock(l.mutex);
    find = l.replacement;
  }
  auto job = [connection_id, peer, listen_port, listener_address, find = std::move(find)] {
    auto app = find ? find(peer, listen_port) : lookup(peer, listen_port, listener_address);
    if (app) remember(connection_id, std::move(*app));
    finish_lookup();
  };
  if (!lookup_workers().start(std::move(job))) {
    // No thread: this connection goes without a name.
    finish_lookup();
  }
}

std::map<std::string, ClientApp> list(const std::vector<std::string>& ids) {
  std::map<std::string, ClientApp> out;
  Connections& c = connections();
  std::lock_guard lock(c.mutex);
  for (const auto& id : ids) {
    if (auto it = c.apps.find(id); it != c.apps.end()) out.emplace(id, it->second);
  }
  return out;
}

void remember(const std::string& connection_id, ClientApp app) {
  Connections& c = connections();
  std::lock_guard lock(c.mutex);
  if (c.apps.size() > kMaxConnections) c.apps.clear();
  c.apps.insert_or_assign(connection_id, std::move(app));
}

std::optional<ClientApp> lookup(const ip::tcp::endpoint& peer, std::uint16_t listen_port,
                                std::optional<ip::address> listener_address) {
  auto socket = listener_address
                    ? proc_net::lookup_client_socket(peer.address(), peer.port(), *listener_address, listen_port)
                    : proc_net::lookup_client_socket(peer.address(), peer.port(), listen_port);
  if (!socket) return std::nullopt;
  std::function<bool()> still_open;
  if (listener_address) {
    // Gone for sure only when the connection is still listed but its socket
    // has no descriptor left (inode 0, as in TIME_WAIT) or is another one;
    // an unlisted connection or an unusable interface proves nothing.
    still_open = [&] {
      auto now = proc_net::diag_find_exact(peer.address(), peer.port(), *listener_address, listen_port);
      return !now || !*now || (*now)->inode == socket->inode;
    };
  }
  auto pid = proc_net::find_socket_owner(socket->inode, socket->uid, still_open);
  if (!pid) return std::nullopt;
  auto path = proc_net::executable_path(*pid);
  if (!path || path->empty()) return std::nullopt;
  return app_from_executable(*path);
}

std::optional<ClientApp> app_from_executable(std::string_view path) {
  constexpr std::string_view kBundleMarker = ".app/Contents/";
  std::string_view named = path;
  const std::size_t bundle_at = path.find(kBundleMarker);
  const bool bundle = bundle_at != std::string_view::npos;
  if (bundle) named = path.substr(0, bundle_at + 4);  // up to and including ".app": the outermost bundle

  while (named.size() > 1 && named.ends_with('/')) named.remove_suffix(1);
  const std::size_t slash = named.rfind('/');
  std::string_view last = slash == std::string_view::npos ? named : named.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (bundle) {
    // The bundle's name without its extension (a leading dot is not one).
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
  }
  return ClientApp{platform::to_utf8_lossy(last), std::nullopt};
}

void wait_for_lookups() {
  Lookups& l = lookups();
  std::unique_lock lock(l.mutex);
  l.idle.wait(lock, [&] { return l.running.load() == 0; });
}

void set_lookup_for_testing(LookupFunction replacement) {
  Lookups& l = lookups();
  std::lock_guard lock(l.mutex);
  l.replacement = std::move(replacement);
}

}  // namespace brelvo::client_app
