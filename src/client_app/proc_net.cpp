#include "client_app/proc_net.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/file_write.h"

namespace brelvo::client_app::proc_net {
namespace {

namespace ip = boost::asio::ip;

template <class T>
bool parse_number(std::string_view text, T& value, int base) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// "0100007F:1F90": the address as the kernel's 32-bit words printed in host
// byte order (so their bytes in memory are the address bytes), then the port.
bool parse_endpoint(std::string_view text, bool ipv6, ip::address& address, std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  if (!parse_number(text.substr(colon + 1), port, 16)) return false;
  const std::size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return false;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!parse_number(hex.substr(w * 8, 8), word, 16)) return false;
    std::memcpy(bytes.data() + w * 4, &word, 4);
  }
  if (ipv6) {
    address = ip::address_v6(bytes);
  } else {
    address = ip::address_v4(ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  return true;
}

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

// /proc, opened once for the process: every lookup reads below it, and
// opening and closing it per lookup cost three system calls per connection.
// A failed open (say at the descriptor limit) is tried again next time.
int proc_descriptor() {
  static std::atomic<int> kept{-1};
  int fd = kept.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int expected = -1;
  if (!kept.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
    ::close(fd);  // another thread kept its own first
    return expected;
  }
  return fd;
}

bool is_pid(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The inode a descriptor link names when it is a socket ("socket:[N]").
std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  std::uint64_t inode = 0;
  if (!parse_number(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), inode, 10))
    return std::nullopt;
  return inode;
}

// Whether the descriptor link `link` is one of the `pending` queries'
// sockets for a process of `uid`: each one matched gets `pid` in `owners` and
// leaves `pending`. True when any matched.
bool match_link(std::string_view link, uid_t uid, pid_t pid, const std::vector<OwnerQuery>& queries,
                std::vector<std::size_t>& pending, std::vector<std::optional<pid_t>>& owners) {
  const auto inode = socket_inode(link);
  if (!inode) return false;
  bool matched = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (queries[*it].inode == *inode && queries[*it].uid == uid) {
      owners[*it] = pid;
      matched = true;
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return matched;
}

// Descriptor links read by scan_process() in this process, for links_read().
std::atomic<std::uint64_t> links_read_total{0};

// How many links find_socket_owners() reads, at least, between two checks
// of whether the connections it looks for still exist (a check asks the
// kernel once per connection, about as much as two links).
constexpr std::uint64_t kLinksBetweenChecks = 64;

// Which of a process's descriptors scan_process() reads.
enum class Descriptors {
  HintsOnly,       // those in `hints`
  HintsFirst,      // all, those in `hints` first
  AllButTheHints,  // all but those in `hints` (read before)
};

// A descriptor link that scan_process() read: the socket it names (0 for
// anything else) and whether that was one asked for.
struct SeenLink {
  int number = 0;
  std::uint64_t inode = 0;
  bool matched = false;
};

// Looks through the descriptors of the process `name` (a directory of
// /proc, opened as `proc_fd`) for the sockets of the `pending` queries whose
// uid is the process's. Each one found gets `pid` in `owners` and leaves
// `pending`. Every link read goes to `seen`, in the order read. The
// descriptors in `hints` are read first (or alone, or not at all, as
// `which` says): a client's new connection usually reuses the number of one
// it closed. True when any was found.
bool scan_process(int proc_fd, const char* name, pid_t pid, const std::vector<OwnerQuery>& queries,
                  std::vector<std::size_t>& pending, std::vector<std::optional<pid_t>>& owners,
                  const std::vector<int>& hints, Descriptors which, std::vector<SeenLink>& seen) {
  struct stat st;
  if (::fstatat(proc_fd, name, &st, 0) != 0) return false;
  const bool wanted = std::any_of(pending.begin(), pending.end(),
                                  [&](std::size_t i) { return queries[i].uid == st.st_uid; });
  if (!wanted) return false;
  const std::string fd_path = std::string(name) + "/fd";
  const int fd_dir = ::openat(proc_fd, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;
  // The listing, made when the hints are not enough; owns fd_dir from then.
  DirPtr fds;
  struct CloseUnlisted {
    const int fd;
    const DirPtr& listing;
    ~CloseUnlisted() {
      if (!listing) ::close(fd);
    }
  } close_unlisted{fd_dir, fds};
  bool found = false;
  char link[64];
  // Reads one descriptor's link; false when the process's links may not be
  // read at all (that is decided for the whole process).
  const auto check = [&](const char* fd_name, int number) {
    const ssize_t n = ::readlinkat(fd_dir, fd_name, link, sizeof link);
    links_read_total.fetch_add(1, std::memory_order_relaxed);
    if (n < 0 && (errno == EACCES || errno == EPERM)) return false;
    const std::string_view text(link, n > 0 ? static_cast<std::size_t>(n) : 0);
    const bool matched = n > 0 && match_link(text, st.st_uid, pid, queries, pending, owners);
    found = found || matched;
    seen.push_back(SeenLink{number, n > 0 ? socket_inode(text).value_or(0) : 0, matched});
    return true;
  };
  if (which != Descriptors::AllButTheHints) {
    for (int hint : hints) {
      char fd_name[16];
      *std::to_chars(fd_name, fd_name + sizeof fd_name - 1, hint).ptr = '\0';
      if (!check(fd_name, hint)) return found;
      if (pending.empty()) return found;
    }
  }
  if (which == Descriptors::HintsOnly) return found;
  fds.reset(::fdopendir(fd_dir));
  if (!fds) return found;
  while (const dirent* fd = ::readdir(fds.get())) {
    int number = 0;
    if (!is_pid(fd->d_name) || !parse_number(std::string_view(fd->d_name), number, 10)) continue;
    if (std::find(hints.begin(), hints.end(), number) != hints.end()) continue;  // read above
    if (!check(fd->d_name, number)) return found;
    if (pending.empty()) break;
  }
  return found;
}

// The processes that owned the sockets found last, most recent first, each
// with the descriptors read there: their numbers and the socket each held
// when it was last read (0 for none). A socket seen while another was
// looked for is usually one whose connection waits for its own lookup, and
// is then found with one read. A new socket most often takes the number of
// one its process has just closed: first those whose connections were said
// to have ended (the earliest first, as a client closes them in the order
// their answers came), then those holding sockets that no lookup asked
// for though one has passed since they were seen (their connections went
// without a lookup and may have ended unannounced; a socket seen only just
// is most often one whose lookup is waiting), then the others. Among those
// that ended, the earliest first; within the other two, the lowest number
// first, as the kernel gives a new descriptor the lowest number free (a
// client of many connections that are seldom all open at once reuses its
// low numbers over and over). What is kept is only a guess: every answer
// comes from a link read anew.
class RecentOwners {
 public:
  struct Descriptor {
    int number = 0;
    std::uint64_t inode = 0;
    std::uint64_t since = 0;  // when this socket was first seen there (a count)
    // When its connection was said to have ended (a count; 0 when not), and
    // how often it has been read since and still held the socket.
    std::uint64_t ended = 0;
    int still_held = 0;
    bool asked = false;         // the socket was one asked for
    std::uint64_t seen_in = 0;  // the lookup (a count) that first saw the socket here
  };
  struct Owner {
    pid_t pid = 0;
    std::vector<Descriptor> fds;  // oldest socket first
    std::uint64_t listed_in = 0;  // the lookup that list() handed this copy to

    // The numbers in the order to read them in, as the class comment says.
    std::vector<int> numbers() const {
      struct Ranked {
        const Descriptor* fd;
        int tier;
        std::uint64_t key;
      };
      std::vector<Ranked> order;
      order.reserve(fds.size());
      for (const Descriptor& fd : fds) {
        const auto number = static_cast<std::uint64_t>(fd.number);
        order.push_back(fd.ended != 0                             ? Ranked{&fd, 0, fd.ended}
                        : !fd.asked && fd.seen_in + 1 < listed_in ? Ranked{&fd, 1, number}
                                                                  : Ranked{&fd, 2, number});
      }
      std::stable_sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        return a.key < b.key;
      });
      std::vector<int> out;
      out.reserve(order.size());
      for (const Ranked& r : order) out.push_back(r.fd->number);
      return out;
    }
    // The number of the descriptor that held `inode` when last read.
    std::optional<int> held(std::uint64_t inode) const {
      for (const Descriptor& fd : fds)
        if (fd.inode == inode) return fd.number;
      return std::nullopt;
    }
  };
  // A copy of the owners for a new lookup.
  std::vector<Owner> list() {
    std::lock_guard lock(mutex_);
    ++lookups_;
    std::vector<Owner> copy = owners_;
    for (Owner& owner : copy) owner.listed_in = lookups_;
    return copy;
  }
  // Notes the links read in the process `pid`. `found`: some were sockets
  // asked for, which makes it the most recent owner (it is added when it is
  // not kept yet); otherwise only a kept owner's descriptors are updated.
  void saw(pid_t pid, const std::vector<SeenLink>& seen, bool found) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(owners_.begin(), owners_.end(), [&](const Owner& o) { return o.pid == pid; });
    if (it == owners_.end() && !found) return;
    const std::ptrdiff_t kept_at = it - owners_.begin();  // its place when only updated
    Owner owner{pid, {}};
    if (it != owners_.end()) {
      owner = std::move(*it);
      owners_.erase(it);
    }
    for (const SeenLink& link : seen) {
      auto at = std::find_if(owner.fds.begin(), owner.fds.end(),
                             [&](const Descriptor& d) { return d.number == link.number; });
      if (at == owner.fds.end()) {
        if (link.inode != 0) {
          owner.fds.push_back(Descriptor{link.number, link.inode, ++clock_});
          owner.fds.back().seen_in = lookups_;
        }
      } else if (at->inode != link.inode) {
        *at = Descriptor{link.number, link.inode, ++clock_};
        at->seen_in = lookups_;
      } else if (at->ended != 0 && ++at->still_held >= kStillHeldReads) {
        // The client keeps the socket past its connection's end: read its
        // descriptor in turn again.
        at->ended = 0;
      }
      if (link.matched) {
        at = std::find_if(owner.fds.begin(), owner.fds.end(),
                          [&](const Descriptor& d) { return d.number == link.number; });
        if (at != owner.fds.end()) at->asked = true;
      }
    }
    std::stable_sort(owner.fds.begin(), owner.fds.end(),
                     [](const Descriptor& a, const Descriptor& b) { return a.since < b.since; });
    // Past the bound, what goes first is a descriptor that held no socket,
    // then the oldest.
    while (owner.fds.size() > kKeptFds) {
      auto drop = std::find_if(owner.fds.begin(), owner.fds.end(),
                               [](const Descriptor& d) { return d.inode == 0; });
      owner.fds.erase(drop != owner.fds.end() ? drop : owner.fds.begin());
    }
    owners_.insert(found ? owners_.begin() : owners_.begin() + kept_at, std::move(owner));
    if (owners_.size() > kKept) owners_.pop_back();
  }
  // Marks the descriptor that last held the socket `inode` as one whose
  // connection ended.
  void ending(std::uint64_t inode) {
    std::lock_guard lock(mutex_);
    for (Owner& owner : owners_) {
      for (Descriptor& fd : owner.fds) {
        if (fd.inode != inode) continue;
        if (fd.ended == 0) {
          fd.ended = ++clock_;
          fd.still_held = 0;
        }
        return;
      }
    }
  }

 private:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kKeptFds = 64;
  // Reads that may find an ended connection's socket still held (its client
  // closes it a moment after the end) before the mark is dropped.
  static constexpr int kStillHeldReads = 2;
  std::mutex mutex_;
  std::vector<Owner> owners_;  // guarded by mutex_
  std::uint64_t clock_ = 0;    // guarded by mutex_
  std::uint64_t lookups_ = 0;  // calls of list(); guarded by mutex_
};

RecentOwners& recent_owners() {
  static RecentOwners* owners = new RecentOwners;  // lives until the process ends
  return *owners;
}

// The process ids that the last walk through /proc listed, in order: a walk
// looks at the processes that appeared since then first, since a socket
// that no recent owner holds most often belongs to a program that has just
// started (a command-line client run once per request). The others follow,
// latest started first too. A client already listed (by a walk that came
// too late for its connection) then comes before the session's older
// processes, which hold the most descriptors, rather than behind all of
// them: a client whose connections all end within a walk is still found.
class WalkedPids {
 public:
  // Puts the ids of `pids` (ascending) that the last walk did not list
  // first, then the others, each part highest (most likely the latest
  // started) first; remembers `pids`.
  std::vector<pid_t> newest_first(std::vector<pid_t> pids) {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> ordered;
    ordered.reserve(pids.size());
    for (auto at = pids.rbegin(); at != pids.rend(); ++at)
      if (!std::binary_search(last_.begin(), last_.end(), *at)) ordered.push_back(*at);
    for (auto at = pids.rbegin(); at != pids.rend(); ++at)
      if (std::binary_search(last_.begin(), last_.end(), *at)) ordered.push_back(*at);
    last_ = std::move(pids);
    return ordered;
  }

  // The ids allocated since the last call, given `last_allocated`, the
  // latest id the kernel handed out: highest first, at most kMaxProbed of
  // them. Empty on the first call, when ids have wrapped around since, or
  // when more than that many were allocated (a walk follows then anyway).
  std::vector<pid_t> allocated_since(pid_t last_allocated) {
    constexpr pid_t kMaxProbed = 256;
    std::lock_guard lock(mutex_);
    std::vector<pid_t> ids;
    if (previous_ > 0 && last_allocated >= previous_ && last_allocated - previous_ <= kMaxProbed)
      for (pid_t id = last_allocated; id > previous_; --id) ids.push_back(id);
    previous_ = last_allocated;
    return ids;
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> last_;  // ascending; guarded by mutex_
  pid_t previous_ = 0;       // last_allocated at the last call; guarded by mutex_
};

// Reads up to `size` bytes at the start of the file at `path`; -1 when it
// cannot be read.
ssize_t read_start(const char* path, char* out, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, out, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

// The latest process (or thread) id the kernel allocated in this namespace:
// the last field of /proc/loadavg.
std::optional<pid_t> last_allocated_pid() {
  char text[128];
  const ssize_t n = read_start("/proc/loadavg", text, sizeof text);
  if (n <= 0) return std::nullopt;
  std::string_view line(text, static_cast<std::size_t>(n));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const std::size_t space = line.rfind(' ');
  pid_t pid = 0;
  if (space == std::string_view::npos || !parse_number(line.substr(space + 1), pid, 10))
    return std::nullopt;
  return pid;
}

// The process that the task `id` (a process or one of its threads) belongs
// to; absent when it has ended.
std::optional<pid_t> thread_group_of(pid_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/status";
  char text[1024];
  const ssize_t n = read_start(path.c_str(), text, sizeof text);
  if (n <= 0) return std::nullopt;
  const std::string_view status(text, static_cast<std::size_t>(n));
  constexpr std::string_view kTgid = "\nTgid:";
  const std::size_t at = status.find(kTgid);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = status.substr(at + kTgid.size());
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  value = value.substr(0, value.find('\n'));
  pid_t pid = 0;
  if (!parse_number(value, pid, 10)) return std::nullopt;
  return pid;
}

WalkedPids& walked_pids() {
  static WalkedPids* pids = new WalkedPids;  // lives until the process ends
  return *pids;
}

}  // namespace

std::vector<SocketRow> parse_socket_table(std::string_view text, bool ipv6) {
  std::vector<SocketRow> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto f = fields(line);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || !f[0].ends_with(':')) continue;
    SocketRow row;
    if (!parse_endpoint(f[1], ipv6, row.local, row.local_port)) continue;
    if (!parse_endpoint(f[2], ipv6, row.remote, row.remote_port)) continue;
    if (!parse_number(f[3], row.state, 16)) continue;
    if (!parse_number(f[7], row.uid, 10)) continue;
    if (!parse_number(f[9], row.inode, 10)) continue;
    rows.push_back(row);
  }
  return rows;
}

bool is_client_socket(const SocketRow& row, const ip::address& peer_address,
                      std::uint16_t peer_port, std::uint16_t listen_port) {
  constexpr int kEstablished = 1;
  return row.state == kEstablished && row.local_port == peer_port &&
         row.remote_port == listen_port && row.inode != 0 &&
         unmapped(row.local) == unmapped(peer_address);
}

std::optional<SocketRow> find_client_socket(const std::vector<SocketRow>& rows,
                                            const ip::address& peer_address,
                                            std::uint16_t peer_port, std::uint16_t listen_port) {
  for (const SocketRow& row : rows) {
    if (is_client_socket(row, peer_address, peer_port, listen_port)) return row;
  }
  return std::nullopt;
}

std::vector<SocketRow> read_socket_tables() {
  std::vector<SocketRow> rows;
  for (bool ipv6 : {false, true}) {
    auto text = platform::read_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!text) continue;
    auto part = parse_socket_table(*text, ipv6);
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

std::vector<std::optional<pid_t>> find_socket_owners(const std::vector<OwnerQuery>& queries) {
  std::vector<std::optional<pid_t>> owners(queries.size());
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < queries.size(); ++i) pending.push_back(i);
  if (pending.empty()) return owners;
  const int proc_fd = proc_descriptor();
  if (proc_fd < 0) return owners;

  // The recent owners first: each is checked exactly as in the full scan
  // below, so a process id that has gone or been reused is never answered.
  const std::vector<RecentOwners::Owner> recent = recent_owners().list();
  std::vector<SeenLink> seen;
  const auto scan = [&](const RecentOwners::Owner& owner, const std::vector<int>& hints,
                        Descriptors which) {
    seen.clear();
    const bool found = scan_process(proc_fd, std::to_string(owner.pid).c_str(), owner.pid, queries,
                                    pending, owners, hints, which, seen);
    recent_owners().saw(owner.pid, seen, found);
  };
  // First the descriptors that held the very sockets asked for when last
  // read: one read each. A socket no longer there has most likely gone.
  std::vector<std::vector<int>> read_first(recent.size());
  std::vector<std::size_t> moved;
  for (std::size_t k = 0; k < recent.size() && !pending.empty(); ++k) {
    std::vector<std::size_t> asked;
    for (std::size_t i : pending) {
      const auto number = recent[k].held(queries[i].inode);
      if (!number) continue;
      asked.push_back(i);
      if (std::find(read_first[k].begin(), read_first[k].end(), *number) == read_first[k].end())
        read_first[k].push_back(*number);
    }
    if (asked.empty()) continue;
    scan(recent[k], read_first[k], Descriptors::HintsOnly);
    for (std::size_t i : asked)
      if (std::find(pending.begin(), pending.end(), i) != pending.end()) moved.push_back(i);
  }
  if (pending.empty()) return owners;
  const auto gone = [&](std::size_t i) {
    return queries[i].still_open && !queries[i].still_open();
  };
  if (!moved.empty()) {
    std::erase_if(pending, [&](std::size_t i) {
      return std::find(moved.begin(), moved.end(), i) != moved.end() && gone(i);
    });
    if (pending.empty()) return owners;
  }
  // Then the other descriptors that held the sockets found before.
  for (std::size_t k = 0; k < recent.size() && !pending.empty(); ++k) {
    std::vector<int> hints;
    for (int number : recent[k].numbers())
      if (std::find(read_first[k].begin(), read_first[k].end(), number) == read_first[k].end())
        hints.push_back(number);
    if (!hints.empty()) scan(recent[k], hints, Descriptors::HintsOnly);
  }
  if (pending.empty()) return owners;
  // A short-lived connection is often gone by now; then no process can
  // hold it and reading every descriptor of a process is spared.
  std::erase_if(pending, gone);
  if (pending.empty()) return owners;
  for (std::size_t k = 0; k < recent.size() && !pending.empty(); ++k)
    scan(recent[k], recent[k].numbers(), Descriptors::AllButTheHints);
  if (pending.empty()) return owners;
  // From here on any number of whole processes may be read, which can take
  // longer than a short connection lasts: every kLinksBetweenChecks links the
  // connections that have ended since are dropped, and the reading stops
  // once none is left.
  std::uint64_t links_at_check = links_read_total.load(std::memory_order_relaxed);
  const auto all_ended = [&] {
    const std::uint64_t now = links_read_total.load(std::memory_order_relaxed);
    if (now - links_at_check < kLinksBetweenChecks) return false;
    links_at_check = now;
    std::erase_if(pending, gone);
    return pending.empty();
  };

  // The tasks started since the last look, newest first, before any walk:
  // a client started for this connection is among them. A thread's id
  // shows its process's descriptors, and the process is what is answered.
  const std::vector<int> no_hints;
  std::vector<pid_t> probed;
  if (const auto last = last_allocated_pid()) probed = walked_pids().allocated_since(*last);
  for (const pid_t id : probed) {
    if (all_ended()) return owners;
    std::vector<std::size_t> before = pending;
    seen.clear();
    if (!scan_process(proc_fd, std::to_string(id).c_str(), id, queries, pending, owners, no_hints,
                      Descriptors::HintsFirst, seen))
      continue;
    const auto process = thread_group_of(id);
    for (std::size_t i : before) {
      if (std::find(pending.begin(), pending.end(), i) != pending.end()) continue;
      owners[i] = process;
      if (!process) pending.push_back(i);  // ended meanwhile: the walk decides
    }
    if (process) recent_owners().saw(*process, seen, true);
    if (pending.empty()) return owners;
  }
  // A client that has just ended (its answer came while it was looked for)
  // no longer shows its descriptors, though its socket may not be gone yet.
  std::erase_if(pending, gone);
  if (pending.empty()) return owners;

  DirPtr proc(::opendir("/proc"));
  if (!proc) return owners;
  std::vector<pid_t> pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (is_pid(entry->d_name) && parse_number(std::string_view(entry->d_name), pid, 10))
      pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  for (const pid_t pid : walked_pids().newest_first(std::move(pids))) {
    const bool just_looked =
        std::any_of(recent.begin(), recent.end(),
                    [&](const RecentOwners::Owner& o) { return o.pid == pid; }) ||
        std::binary_search(probed.rbegin(), probed.rend(), pid);
    if (just_looked) continue;
    if (all_ended()) break;
    seen.clear();
    if (scan_process(proc_fd, std::to_string(pid).c_str(), pid, queries, pending, owners, no_hints,
                     Descriptors::HintsFirst, seen))
      recent_owners().saw(pid, seen, true);
    if (pending.empty()) break;
  }
  return owners;
}

std::uint64_t links_read() { return links_read_total.load(std::memory_order_relaxed); }

void note_socket_ending(std::uint64_t inode) {
  if (inode != 0) recent_owners().ending(inode);
}

std::optional<pid_t> find_socket_owner(std::uint64_t inode, uid_t uid,
                                       const std::function<bool()>& still_open) {
  return find_socket_owners({OwnerQuery{inode, uid, still_open}}).front();
}

std::optional<std::string> executable_path(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(buffer).ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  return buffer;
}

}  // namespace brelvo::client_app::proc_net
