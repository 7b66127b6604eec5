#include "client_app/client_app.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/utf8.h"
#include "client_app/proc_net.h"
#include "model/json_writer.h"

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

// The sockets of the connections looked up and not yet ended, by connection
// id: 0 while the lookup waits, kEndedEarly for one that ended before its
// lookup was done. ended() hands the socket to proc_net::note_socket_ending().
struct HeldSockets {
  static constexpr std::uint64_t kEndedEarly = ~std::uint64_t{0};
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> inodes;  // guarded by mutex
};

HeldSockets& held_sockets() {
  static HeldSockets* state = new HeldSockets;  // lives until the process ends
  return *state;
}

// A lookup of `connection_id` starts.
void hold_pending(const std::string& connection_id) {
  HeldSockets& h = held_sockets();
  std::lock_guard lock(h.mutex);
  if (h.inodes.size() > kMaxConnections) h.inodes.clear();
  h.inodes.insert_or_assign(connection_id, 0);
}

// The lookup of `connection_id` found the socket `inode` (0: none).
void hold_found(const std::string& connection_id, std::uint64_t inode) {
  HeldSockets& h = held_sockets();
  bool ended_early = false;
  {
    std::lock_guard lock(h.mutex);
    const auto it = h.inodes.find(connection_id);
    if (it == h.inodes.end()) return;
    ended_early = it->second == HeldSockets::kEndedEarly;
    if (ended_early || inode == 0)
      h.inodes.erase(it);
    else
      it->second = inode;
  }
  if (ended_early) proc_net::note_socket_ending(inode);
}

// lookup_all(), giving the socket found for each query (0 when none).
std::vector<std::optional<ClientApp>> lookup_sockets(const std::vector<LookupQuery>& queries,
                                                     std::vector<std::uint64_t>& inodes);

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

// One connection to look up.
struct Request {
  std::string connection_id;
  ip::tcp::endpoint peer;
  std::uint16_t listen_port = 0;
  std::optional<ip::address> listener_address;
  LookupFunction find;  // tests only: replaces the lookup
};

void run_lookups(std::vector<Request> requests);

// Forks this process has made: a child sees one more than its parent had
// (the count is copied into the child and raised there). Asking the kernel
// for the process id on every connection instead costs a system call each.
std::atomic<unsigned> forks_seen{0};

void count_lookup_fork() { forks_seen.fetch_add(1, std::memory_order_relaxed); }

unsigned process_generation() {
  static const bool counting = [] {
    return ::pthread_atfork(nullptr, nullptr, count_lookup_fork) == 0;
  }();
  // Without the handler, the process id tells the generations apart.
  return counting ? forks_seen.load(std::memory_order_relaxed) : static_cast<unsigned>(::getpid());
}

// The thread that runs lookups, started on first use (again in a forked
// child, which has none). It takes all the requests waiting at once (at
// most kMaxLookups, as no more are let in), so that the descriptors of the
// client processes are read once for all of them.
class LookupWorker {
 public:
  // Queues `request`; false when no worker thread can be started.
  bool start(Request request) {
    std::lock_guard lock(mutex_);
    if (const unsigned generation = process_generation(); !started_ || owner_ != generation) {
      // A fork copies no threads: start this process's own.
      owner_ = generation;
      requests_.clear();
      started_ = false;
    }
    if (!started_) {
      try {
        std::thread([this, owner = owner_] { work(owner); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    requests_.push_back(std::move(request));
    ready_.notify_one();
    return true;
  }

 private:
  void work(unsigned owner) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !requests_.empty(); });
      if (owner_ != owner) return;
      std::vector<Request> batch;
      batch.swap(requests_);
      lock.unlock();
      run_lookups(std::move(batch));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Request> requests_;  // guarded by mutex_
  unsigned owner_ = 0;             // process_generation() of the thread's process
  bool started_ = false;
};

LookupWorker& lookup_worker() {
  static LookupWorker* worker = new LookupWorker;  // its thread lives until the process ends
  return *worker;
}

void finish_lookup() {
  Lookups& l = lookups();
  {
    std::lock_guard lock(l.mutex);
    l.running.fetch_sub(1);
  }
  l.idle.notify_all();
}

void run_lookups(std::vector<Request> requests) {
  std::vector<LookupQuery> queries;
  std::vector<const Request*> asked;
  for (const Request& r : requests) {
    if (r.find) {
      if (auto app = r.find(r.peer, r.listen_port)) remember(r.connection_id, std::move(*app));
      continue;
    }
    queries.push_back(LookupQuery{r.peer, r.listen_port, r.listener_address});
    asked.push_back(&r);
  }
  if (!queries.empty()) {
    std::vector<std::uint64_t> inodes;
    auto apps = lookup_sockets(queries, inodes);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      hold_found(asked[i]->connection_id, apps[i] ? inodes[i] : 0);
      if (apps[i]) remember(asked[i]->connection_id, std::move(*apps[i]));
    }
  }
  for (std::size_t i = 0; i < requests.size(); ++i) finish_lookup();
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

void record(const std::string& connection_id, const ip::tcp::endpoint& peer,
            std::uint16_t listen_port, std::optional<ip::address> listener_address) {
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
  if (!find) hold_pending(connection_id);
  Request request{connection_id, peer, listen_port, listener_address, std::move(find)};
  if (!lookup_worker().start(std::move(request))) {
    hold_found(connection_id, 0);
    // No thread: this connection goes without a name.
    finish_lookup();
  }
}

void ended(const std::string& connection_id) {
  HeldSockets& h = held_sockets();
  std::uint64_t inode = 0;
  {
    std::lock_guard lock(h.mutex);
    const auto it = h.inodes.find(connection_id);
    if (it == h.inodes.end()) return;
    if (it->second == 0) {
      it->second = HeldSockets::kEndedEarly;  // its lookup tells once done
      return;
    }
    if (it->second == HeldSockets::kEndedEarly) return;
    inode = it->second;
    h.inodes.erase(it);
  }
  proc_net::note_socket_ending(inode);
}

void answered(const std::string& connection_id) {
  HeldSockets& h = held_sockets();
  std::uint64_t inode = 0;
  {
    std::lock_guard lock(h.mutex);
    const auto it = h.inodes.find(connection_id);
    if (it == h.inodes.end() || it->second == 0 || it->second == HeldSockets::kEndedEarly) return;
    inode = it->second;
  }
  proc_net::note_socket_ending(inode);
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

std::vector<std::optional<ClientApp>> lookup_all(const std::vector<LookupQuery>& queries) {
  std::vector<std::uint64_t> inodes;
  return lookup_sockets(queries, inodes);
}

namespace {

std::vector<std::optional<ClientApp>> lookup_sockets(const std::vector<LookupQuery>& queries,
                                                     std::vector<std::uint64_t>& inodes) {
  inodes.assign(queries.size(), 0);
  std::vector<std::optional<ClientApp>> apps(queries.size());
  std::vector<proc_net::OwnerQuery> owner_queries;
  std::vector<std::size_t> asked;  // the query behind each owner query
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const LookupQuery& q = queries[i];
    auto socket =
        q.listener_address
            ? proc_net::lookup_client_socket(q.peer.address(), q.peer.port(), *q.listener_address,
                                             q.listen_port)
            : proc_net::lookup_client_socket(q.peer.address(), q.peer.port(), q.listen_port);
    if (!socket) continue;
    inodes[i] = socket->inode;
    proc_net::OwnerQuery owner{socket->inode, socket->uid, {}};
    if (q.listener_address) {
      // Gone once the connection is no longer listed, as either socket
      // family it can be, or its client end no longer has a descriptor
      // (inode 0, as in TIME_WAIT) or is another socket; an unusable
      // interface proves nothing. A socket reset while its process still
      // holds it is unlisted too, and is not looked for further: it is no
      // longer an established connection. The proxy ends a plain
      // connection right after its answer, so most short connections end
      // unlisted: walking every process for each of them would keep the
      // few lookups there may be busy for nothing.
      owner.still_open = [q, inode = socket->inode] {
        auto now = proc_net::diag_find_connection_end(q.peer.address(), q.peer.port(),
                                                      *q.listener_address, q.listen_port);
        return !now || (*now && (*now)->inode == inode);
      };
    }
    owner_queries.push_back(std::move(owner));
    asked.push_back(i);
  }
  const auto pids = proc_net::find_socket_owners(owner_queries);
  std::map<pid_t, std::optional<ClientApp>> by_pid;  // one executable read per process
  for (std::size_t k = 0; k < pids.size(); ++k) {
    if (!pids[k]) continue;
    auto [at, fresh] = by_pid.try_emplace(*pids[k]);
    if (fresh) {
      auto path = proc_net::executable_path(*pids[k]);
      if (path && !path->empty()) at->second = app_from_executable(*path);
    }
    apps[asked[k]] = at->second;
  }
  return apps;
}

}  // namespace

std::optional<ClientApp> lookup(const ip::tcp::endpoint& peer, std::uint16_t listen_port,
                                std::optional<ip::address> listener_address) {
  return lookup_all({LookupQuery{peer, listen_port, listener_address}}).front();
}

std::optional<ClientApp> app_from_executable(std::string_view path) {
  constexpr std::string_view kBundleMarker = ".app/Contents/";
  std::string_view named = path;
  const std::size_t bundle_at = path.find(kBundleMarker);
  const bool bundle = bundle_at != std::string_view::npos;
  if (bundle)
    named = path.substr(0, bundle_at + 4);  // up to and including ".app": the outermost bundle

  while (named.size() > 1 && named.ends_with('/')) named.remove_suffix(1);
  const std::size_t slash = named.rfind('/');
  std::string_view last = slash == std::string_view::npos ? named : named.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (bundle) {
    // The bundle's name without its extension (a leading dot is not one).
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0)
      last = last.substr(0, dot);
  }
  return ClientApp{base::to_utf8_lossy(last), std::nullopt};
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
