#include "client_app/proc_net.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Looks through the descriptors of the process `name` (a directory of
// /proc, opened as `proc_fd`) for the sockets of the `pending` queries whose
// uid is the process's. Each one found gets `pid` in `owners` and leaves
// `pending`, and its descriptor number goes to `found_fds`. The descriptors
// in `hints` are read first: a client's new connection usually reuses the
// number of one it closed. True when any was found.
bool scan_process(int proc_fd, const char* name, pid_t pid, const std::vector<OwnerQuery>& queries,
                  std::vector<std::size_t>& pending, std::vector<std::optional<pid_t>>& owners,
                  const std::vector<int>& hints, std::vector<int>& found_fds) {
  struct stat st;
  if (::fstatat(proc_fd, name, &st, 0) != 0) return false;
  const bool wanted = std::any_of(pending.begin(), pending.end(),
                                  [&](std::size_t i) { return queries[i].uid == st.st_uid; });
  if (!wanted) return false;
  const std::string fd_path = std::string(name) + "/fd";
  const int fd_dir = ::openat(proc_fd, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;
  DirPtr fds(::fdopendir(fd_dir));
  if (!fds) {
    ::close(fd_dir);
    return false;
  }
  bool found = false;
  char link[64];
  // Reads one descriptor's link; false when the process's links may not be
  // read at all (that is decided for the whole process).
  const auto check = [&](const char* fd_name, int number) {
    const ssize_t n = ::readlinkat(fd_dir, fd_name, link, sizeof link);
    if (n < 0 && (errno == EACCES || errno == EPERM)) return false;
    if (n > 0 && match_link(std::string_view(link, static_cast<std::size_t>(n)), st.st_uid, pid,
                            queries, pending, owners)) {
      found = true;
      found_fds.push_back(number);
    }
    return true;
  };
  for (int hint : hints) {
    char fd_name[16];
    *std::to_chars(fd_name, fd_name + sizeof fd_name - 1, hint).ptr = '\0';
    if (!check(fd_name, hint)) return found;
    if (pending.empty()) return found;
  }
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
// with the descriptor numbers those sockets had (least recently found first).
class RecentOwners {
 public:
  struct Owner {
    pid_t pid = 0;
    std::vector<int> fds;
  };
  std::vector<Owner> list() {
    std::lock_guard lock(mutex_);
    return owners_;
  }
  void found(pid_t pid, const std::vector<int>& fds) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(owners_.begin(), owners_.end(), [&](const Owner& o) { return o.pid == pid; });
    Owner owner{pid, {}};
    if (it != owners_.end()) {
      owner = std::move(*it);
      owners_.erase(it);
    }
    for (int fd : fds) {
      std::erase(owner.fds, fd);
      owner.fds.push_back(fd);
    }
    if (owner.fds.size() > kKeptFds) owner.fds.erase(owner.fds.begin(), owner.fds.end() - kKeptFds);
    owners_.insert(owners_.begin(), std::move(owner));
    if (owners_.size() > kKept) owners_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kKeptFds = 64;
  std::mutex mutex_;
  std::vector<Owner> owners_;  // guarded by mutex_
};

RecentOwners& recent_owners() {
  static RecentOwners* owners = new RecentOwners;  // lives until the process ends
  return *owners;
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
  DirPtr proc(::opendir("/proc"));
  if (!proc) return owners;
  const int proc_fd = ::dirfd(proc.get());

  // The recent owners first: each is checked exactly as in the full scan
  // below, so a process id that has gone or been reused is never answered.
  const std::vector<RecentOwners::Owner> recent = recent_owners().list();
  std::vector<int> found_fds;
  for (const RecentOwners::Owner& owner : recent) {
    found_fds.clear();
    if (scan_process(proc_fd, std::to_string(owner.pid).c_str(), owner.pid, queries, pending,
                     owners, owner.fds, found_fds))
      recent_owners().found(owner.pid, found_fds);
    if (pending.empty()) return owners;
  }
  // A short-lived connection is often gone by now; then no process can
  // hold it and the walk through every process's descriptors is spared.
  std::erase_if(pending,
                [&](std::size_t i) { return queries[i].still_open && !queries[i].still_open(); });
  const std::vector<int> no_hints;
  while (!pending.empty()) {
    const dirent* entry = ::readdir(proc.get());
    if (!entry) break;
    pid_t pid = 0;
    if (!is_pid(entry->d_name) || !parse_number(std::string_view(entry->d_name), pid, 10)) continue;
    const bool just_looked = std::any_of(
        recent.begin(), recent.end(), [&](const RecentOwners::Owner& o) { return o.pid == pid; });
    if (just_looked) continue;
    found_fds.clear();
    if (scan_process(proc_fd, entry->d_name, pid, queries, pending, owners, no_hints, found_fds))
      recent_owners().found(pid, found_fds);
  }
  return owners;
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
