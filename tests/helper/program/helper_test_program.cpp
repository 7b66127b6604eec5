// The helper's core in stand-alone mode for the integration tests: every
// place, uid and fault comes from the command line. Built for tests only,
// never installed.
//   helper_test_program --socket PATH --journal PATH --journal-owner UID
//       --app PATH --app-owner UID [--refuse-uid UID]...
//       [--backend file|gnome] [--store PATH --running PATH]
//       [--fail-apply] [--exit-at-apply] [--idle-ms N] [--retire-ms N]
//       [--older-root DIR] [--gsettings-env NAME=VALUE]... [--activation]
// --activation takes the socket systemd-style from descriptor 3 when
// LISTEN_PID and LISTEN_FDS name this process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/run.h"

namespace {

int usage() {
  std::fprintf(stderr, "helper_test_program: bad arguments\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brelvo::helper;
  HelperConfig config;
  config.socket_activation = false;
  config.peers.refused_uids.clear();
  config.backend = Backend::kFile;
  config.file.faults = std::make_shared<FileStoreFaults>();
  config.older.root = "/nonexistent-older-helper-root";
  config.older.systemctl = "/bin/false";
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--fail-apply") {
      config.file.faults->fail_apply = true;
      continue;
    }
    if (flag == "--activation") {
      config.socket_activation = true;
      continue;
    }
    if (flag == "--exit-at-apply") {
      config.file.faults->exit_at_apply = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    const auto number = [&] { return static_cast<unsigned>(std::stoul(value)); };
    if (flag == "--socket") {
      config.socket_path = value;
    } else if (flag == "--journal") {
      config.journal.path = value;
    } else if (flag == "--journal-owner") {
      config.journal.owner = number();
    } else if (flag == "--app") {
      config.peers.app_path = value;
    } else if (flag == "--app-owner") {
      config.peers.app_owner = number();
    } else if (flag == "--refuse-uid") {
      config.peers.refused_uids.insert(number());
    } else if (flag == "--backend") {
      if (value != "file" && value != "gnome") return usage();
      config.backend = value == "file" ? Backend::kFile : Backend::kGnome;
    } else if (flag == "--store") {
      config.file.path = value;
    } else if (flag == "--running") {
      config.file.running = value;
    } else if (flag == "--idle-ms") {
      config.idle_limit = std::chrono::milliseconds(number());
    } else if (flag == "--retire-ms") {
      config.retire_delay = std::chrono::milliseconds(number());
    } else if (flag == "--older-root") {
      config.older.root = value;
    } else if (flag == "--gsettings-env") {
      config.gnome.extra_env.push_back(value);
    } else {
      return usage();
    }
  }
  if (config.socket_path.empty() || config.journal.path.empty() || config.peers.app_path.empty())
    return usage();
  return run_helper(config, log_line);
}
