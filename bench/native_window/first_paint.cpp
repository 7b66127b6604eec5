// Start-up and memory of the desktop program with its native windows, on an
// X display of its own (bench/native_window/run starts one):
//   - the time from the program's start to the main window on screen, to
//     its page's first paint (many colours below the menu bar), to the list's
//     first paint (the traffic area full of text rows) and to the last change
//     of the window's picture, with `--flows` stored flows;
//   - after `--idle` seconds, the resident memory (RSS and PSS) of brelvo
//     and of each of its child processes (WebKit's web and network
//     processes);
//   - with `--session SECONDS`, a session of that length: `--rate` requests a
//     second through the proxy to a local upstream, and every 60 s the
//     settings and update windows opened through the menu and closed 20 s
//     later; the memory of all processes every 30 s, and its growth from
//     the minute after `--warmup` seconds to the session's last minute.
//   --frames DIR saves a PNG of every change of the picture during start-up;
//   --breakdown on adds each large process's biggest mappings by PSS;
//   --rate 0 and --windows off leave out the session's traffic or windows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_store_support.h"
#include "native_front/x11_screen.h"
#include "support/child_program.h"
#include "support/tree_paths.h"

namespace {

using namespace brelvo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/<pid>/status or smaps_rollup in kB.
long kb_field(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

std::string process_name(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Every descendant of `root`.
std::vector<long> descendants(long root) {
  std::map<long, long> parent;
  DIR* dir = ::opendir("/proc");
  while (dirent* entry = ::readdir(dir)) {
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  ::closedir(dir);
  std::vector<long> found;
  std::vector<long> frontier = {root};
  while (!frontier.empty()) {
    const long at = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : parent) {
      if (ppid == at) {
        found.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return found;
}

// The list's rows painted: scanlines of the traffic area (right of the
// sidebar, below the toolbar and column heads, above the footer) that carry
// text, a whole screenful of rows having far more than an empty state's two
// lines.
int text_scanlines(const brelvo::testing::Picture& p) {
  const int left = p.width / 4;
  const int right = p.width * 19 / 20;
  int lines = 0;
  for (int y = 160; y < p.height - 40; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) * 3;
    const int base = p.rgb[row + static_cast<std::size_t>(left) * 3];
    int ink = 0;
    for (int x = left; x < right; ++x) {
      if (std::abs(p.rgb[row + static_cast<std::size_t>(x) * 3] - base) > 60) ++ink;
    }
    if (ink >= 30) ++lines;
  }
  return lines;
}

// A loopback TCP port nobody listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Sends `request` to 127.0.0.1:`port` and returns everything read until the
// peer closes (empty when the connection fails).
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

// The upstream of the session's traffic: answers every request with a small
// JSON body and closes.
class Upstream {
 public:
  Upstream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Upstream() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    static const std::string body = R"({"ok":true,"items":[1,2,3],"note":"a live flow"})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string head;
      char buffer[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The interface's menu and window routes, as the page's own session: the
// state file's token opens it, its cookie and origin go with every call.
class Interface {
 public:
  explicit Interface(const std::filesystem::path& state_file) {
    std::ifstream in(state_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    port_ = static_cast<std::uint16_t>(std::atoi(field(text, "\"port\":").c_str()));
    const std::string token = field(text, "\"token\":\"");
    const std::string reply =
        round_trip(port_, "GET /__brelvo/open?token=" + token + " HTTP/1.1\r\n" + host() +
                              "Connection: close\r\n\r\n");
    const auto at = reply.find("brelvo_session=");
    if (at != std::string::npos) cookie_ = reply.substr(at, reply.find_first_of(";\r", at) - at);
  }
  bool ready() const { return !cookie_.empty(); }
  void post(const std::string& path, const std::string& body) const {
    (void)round_trip(port_, "POST " + path + " HTTP/1.1\r\n" + host() + "Cookie: " + cookie_ +
                                "\r\nOrigin: http://127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body);
  }

 private:
  static std::string field(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return text.substr(from, text.find_first_of("\",}", from) - from);
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  std::uint16_t port_ = 0;
  std::string cookie_;
};

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
  // Pages no other process maps: unlike PSS, not moved by how many other
  // programs on the machine use the same libraries at the time.
  long private_kb = 0;
  std::map<std::string, long> pss_by_name;
};

// The largest shares of a process's PSS by what is mapped (a file, or
// "[anon]", "[heap]"...), largest first.
std::vector<std::pair<long, std::string>> pss_by_mapping(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by;
  std::string current = "[anon]";
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find('-');
    if (dash != std::string::npos && dash > 0 &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode >> path;
      current = path.empty() ? "[anon]" : path;
    } else if (line.rfind("Pss:", 0) == 0) {
      by[current] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [name, kb] : by) sorted.emplace_back(kb, name);
  std::sort(sorted.rbegin(), sorted.rend());
  return sorted;
}

bool g_breakdown = false;

Memory measure(long pid, bool print) {
  Memory total;
  std::vector<long> all = {pid};
  for (long child : descendants(pid)) all.push_back(child);
  for (long p : all) {
    const std::string dir = "/proc/" + std::to_string(p);
    const long rss = kb_field(dir + "/status", "VmRSS");
    const long pss = kb_field(dir + "/smaps_rollup", "Pss");
    total.rss_kb += rss;
    total.pss_kb += pss;
    total.private_kb += kb_field(dir + "/smaps_rollup", "Private_Clean") +
                        kb_field(dir + "/smaps_rollup", "Private_Dirty");
    total.pss_by_name[process_name(p)] += pss;
    if (print)
      std::printf("  %-24s pid %-7ld RSS %7.1f MiB  PSS %7.1f MiB\n", process_name(p).c_str(), p,
                  static_cast<double>(rss) / 1024, static_cast<double>(pss) / 1024);
    if (print && g_breakdown && pss >= 8192) {
      const auto parts = pss_by_mapping(p);
      for (std::size_t i = 0; i < parts.size() && i < 6; ++i)
        std::printf("      %7.1f MiB  %s\n", static_cast<double>(parts[i].first) / 1024,
                    parts[i].second.c_str());
    }
  }
  return total;
}

double mib(long kb) { return static_cast<double>(kb) / 1024; }

}  // namespace

int main(int argc, char** argv) {
  int flows = 2000;
  int idle_seconds = 10;
  std::string frames_dir;
  int session_seconds = 0;
  int warmup_seconds = 300;
  double rate = 5;
  bool windows = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--flows") flows = std::atoi(argv[i + 1]);
    if (flag == "--idle") idle_seconds = std::atoi(argv[i + 1]);
    if (flag == "--frames") frames_dir = argv[i + 1];
    if (flag == "--session") session_seconds = std::atoi(argv[i + 1]);
    if (flag == "--warmup") warmup_seconds = std::atoi(argv[i + 1]);
    if (flag == "--rate") rate = std::atof(argv[i + 1]);
    if (flag == "--windows") windows = std::string(argv[i + 1]) != "off";
    if (flag == "--breakdown") g_breakdown = std::string(argv[i + 1]) == "on";
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no DISPLAY: run bench/native_window/run\n");
    return 2;
  }
  {
    auto store = bench::open_store("first-paint");  // makes the database, then closes it
  }
  const auto data = bench::TempRoot::get().path() / "first-paint";
  bench::plant_flows(data / "brelvo" / "brelvo.db", flows, bench::Bodies::Mixed);
  std::filesystem::create_directories(data / "run");
  std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all);

  const std::uint16_t proxy_port = free_port();
  brelvo::testing::X11Screen screen;
  std::map<std::string, std::optional<std::string>> env = {
      {"BRELVO_HEADLESS_PORT", std::nullopt},
      {"BRELVO_UI", "native"},
      {"BRELVO_DATA_DIR", data.string()},
      {"XDG_RUNTIME_DIR", (data / "run").string()},
      {"BRELVO_PROXY_PORT", std::to_string(proxy_port)},
  };
  const auto start = Clock::now();
  brelvo::testing::ChildProgram app(brelvo::testing::binary_dir() + "/brelvo", env);
  const long pid = app.pid();

  std::optional<Window> main;
  while (!(main = screen.find(pid, "Brelvo")) && ms_since(start) < 60000)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!main) {
    std::fprintf(stderr, "the main window did not appear\n");
    return 1;
  }
  const double mapped = ms_since(start);
  double painted = -1;
  double listed = -1;
  double settled = -1;
  brelvo::testing::Picture last;
  Clock::time_point last_change = Clock::now();
  while (ms_since(start) < 60000) {
    brelvo::testing::Picture now = screen.capture(*main);
    const double at = ms_since(start);
    if (painted < 0 && now.colours(56, now.height) > 16) painted = at;
    if (listed < 0 && text_scanlines(now) > 100) listed = at;
    if (last.rgb != now.rgb) {
      if (!frames_dir.empty())
        now.save_png(std::filesystem::path(frames_dir) /
                     ("frame-" + std::to_string(static_cast<long>(at)) + ".png"));
      settled = at;
      last_change = Clock::now();
      last = std::move(now);
    } else if (painted >= 0 && Clock::now() - last_change > std::chrono::seconds(2)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("flows stored: %d\n", flows);
  std::printf("main window mapped: %.0f ms\n", mapped);
  std::printf("page first paint:   %.0f ms\n", painted);
  std::printf("list first paint:   %.0f ms (%.0f ms after the window was mapped)\n", listed,
              listed < 0 ? -1 : listed - mapped);
  std::printf("picture settled:    %.0f ms\n", settled);

  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const Memory idle = measure(pid, true);
  std::printf("idle after %d s, all processes: RSS %.1f MiB, PSS %.1f MiB, private %.1f MiB\n",
              idle_seconds, mib(idle.rss_kb), mib(idle.pss_kb), mib(idle.private_kb));

  if (session_seconds > 0) {
    Upstream upstream;
    Interface ui(data / "run" / "brelvo" / "shell.json");
    if (!ui.ready()) std::fprintf(stderr, "no interface session: windows stay closed\n");
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread traffic([&] {
      if (rate <= 0) return;
      const auto step = std::chrono::duration<double>(1.0 / rate);
      auto next = Clock::now();
      for (long n = 0; !stop.load(); ++n) {
        const std::string target =
            "http://127.0.0.1:" + std::to_string(upstream.port()) + "/live/" + std::to_string(n);
        const std::string reply = round_trip(
            proxy_port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(upstream.port()) + "\r\nConnection: close\r\n\r\n");
        if (reply.rfind("HTTP/1.1 200", 0) == 0) ++answered;
        next += std::chrono::duration_cast<Clock::duration>(step);
        std::this_thread::sleep_until(next);
      }
    });
    const auto began = Clock::now();
    std::vector<std::pair<int, Memory>> samples;
    std::printf("session: %d s, %.1f requests/s, windows %s\n", session_seconds, rate,
                windows ? "opened every 60 s" : "left closed");
    for (int second = 1; second <= session_seconds; ++second) {
      std::this_thread::sleep_until(began + std::chrono::seconds(second));
      if (windows && ui.ready() && second % 60 == 10) {
        ui.post("/__brelvo/menu", R"({"id":"open-proxy-settings"})");
        ui.post("/__brelvo/menu", R"({"id":"check-for-updates"})");
      }
      if (windows && ui.ready() && second % 60 == 30) {
        ui.post("/__brelvo/window/settings/close", "{}");
        ui.post("/__brelvo/window/updater/close", "{}");
      }
      if (second % 30 == 0 || second == session_seconds) {
        const Memory now = measure(pid, false);
        std::string parts;
        for (const auto& [name, kb] : now.pss_by_name) {
          if (kb < 4096) continue;
          char part[96];
          std::snprintf(part, sizeof part, "  %s %.0f", name.c_str(), mib(kb));
          parts += part;
        }
        std::printf("  %5d s  answered %6ld  RSS %7.1f  PSS %7.1f  private %7.1f MiB %s\n", second,
                    answered.load(), mib(now.rss_kb), mib(now.pss_kb), mib(now.private_kb),
                    parts.c_str());
        std::fflush(stdout);
        samples.emplace_back(second, now);
      }
    }
    // The memory rises and falls as WebKit's pressure handler and the
    // allocators give memory back, so the growth compares means: of the
    // samples in the minute after the warm-up, and of the last minute's.
    auto mean = [&](int from, int to) {
      Memory m;
      long n = 0;
      for (const auto& [at, sample] : samples) {
        if (at < from || at > to) continue;
        m.rss_kb += sample.rss_kb;
        m.pss_kb += sample.pss_kb;
        m.private_kb += sample.private_kb;
        ++n;
      }
      if (n > 0) {
        m.rss_kb /= n;
        m.pss_kb /= n;
        m.private_kb /= n;
      }
      return m;
    };
    if (session_seconds >= warmup_seconds + 120) {
      const Memory early = mean(warmup_seconds, warmup_seconds + 60);
      const Memory late = mean(session_seconds - 60, session_seconds);
      auto growth = [](long from, long to) {
        return 100.0 * static_cast<double>(to - from) / static_cast<double>(from);
      };
      std::printf(
          "growth, mean of %d-%d s to mean of %d-%d s: RSS %.1f -> %.1f MiB (%+.1f %%), "
          "PSS %.1f -> %.1f MiB (%+.1f %%), private %.1f -> %.1f MiB (%+.1f %%)\n",
          warmup_seconds, warmup_seconds + 60, session_seconds - 60, session_seconds,
          mib(early.rss_kb), mib(late.rss_kb), growth(early.rss_kb, late.rss_kb), mib(early.pss_kb),
          mib(late.pss_kb), growth(early.pss_kb, late.pss_kb), mib(early.private_kb),
          mib(late.private_kb), growth(early.private_kb, late.private_kb));
    }
    stop = true;
    traffic.join();
  }
  app.signal(SIGTERM);
  const auto status = app.wait_exit(std::chrono::seconds(30));
  return status && *status == 0 ? 0 : 1;
}
