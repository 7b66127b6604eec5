// Start-up and idle memory of the desktop program with its native windows,
// on an X display of its own (bench/native_window/run starts one):
//   - the time from the program's start to the main window on screen, to
//     its page's first paint (many colours below the menu bar) and to the
//     last change of the window's picture, with `--flows` stored flows;
//   - after `--idle` seconds, the resident memory (RSS and PSS) of brelvo
//     and of each of its child processes (WebKit's web and network
//     processes).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
  int flows = 2000;
  int idle_seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--flows") flows = std::atoi(argv[i + 1]);
    if (flag == "--idle") idle_seconds = std::atoi(argv[i + 1]);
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

  brelvo::testing::X11Screen screen;
  std::map<std::string, std::optional<std::string>> env = {
      {"BRELVO_HEADLESS_PORT", std::nullopt},
      {"BRELVO_UI", "native"},
      {"BRELVO_DATA_DIR", data.string()},
      {"XDG_RUNTIME_DIR", (data / "run").string()},
      {"BRELVO_PROXY_PORT", "0"},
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
  double settled = -1;
  brelvo::testing::Picture last;
  Clock::time_point last_change = Clock::now();
  while (ms_since(start) < 60000) {
    brelvo::testing::Picture now = screen.capture(*main);
    const double at = ms_since(start);
    if (painted < 0 && now.colours(56, now.height) > 16) painted = at;
    if (last.rgb != now.rgb) {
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
  std::printf("picture settled:    %.0f ms\n", settled);

  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  long rss_total = 0;
  long pss_total = 0;
  std::vector<long> all = {pid};
  for (long child : descendants(pid)) all.push_back(child);
  for (long p : all) {
    const std::string dir = "/proc/" + std::to_string(p);
    const long rss = kb_field(dir + "/status", "VmRSS");
    const long pss = kb_field(dir + "/smaps_rollup", "Pss");
    rss_total += rss;
    pss_total += pss;
    std::printf("  %-24s pid %-7ld RSS %7.1f MiB  PSS %7.1f MiB\n", process_name(p).c_str(), p,
                static_cast<double>(rss) / 1024, static_cast<double>(pss) / 1024);
  }
  std::printf("idle after %d s, all processes: RSS %.1f MiB, PSS %.1f MiB\n", idle_seconds,
              static_cast<double>(rss_total) / 1024, static_cast<double>(pss_total) / 1024);
  app.signal(SIGTERM);
  const auto status = app.wait_exit(std::chrono::seconds(30));
  return status && *status == 0 ? 0 : 1;
}
