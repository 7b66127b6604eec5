#include "helper/older_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "helper/child_process.h"
#include "helper/texts.h"

namespace brelvo::helper {

namespace {

constexpr std::string_view kUnit = "dev.brelvo.desktop.proxy-helper.service";
constexpr std::string_view kUnitFile = "etc/systemd/system/dev.brelvo.desktop.proxy-helper.service";
constexpr std::string_view kUnitLink =
    "etc/systemd/system/multi-user.target.wants/dev.brelvo.desktop.proxy-helper.service";
constexpr std::string_view kTool = "usr/local/libexec/brelvo/dev.brelvo.desktop.proxy-helper";
constexpr std::string_view kSocket = "run/dev.brelvo.desktop.proxy-helper.sock";

bool present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Deleted, or already absent.
bool removed(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

class SystemdOlderHelper final : public OlderHelper {
 public:
  explicit SystemdOlderHelper(SystemdOlderHelperConfig config) : config_(std::move(config)) {}

  Result<> remove() override {
    const auto& root = config_.root;
    if (!present(root / kUnitFile)) return {};
    const bool systemd_runs = present(root / "run/systemd/system");
    if (systemd_runs && !systemctl({"disable", "--now", std::string(kUnit)}))
      return Error{std::string(texts::kOlderJobNotRemoved)};
    removed(root / kUnitLink);  // left by an enable without systemd running
    if (!removed(root / kUnitFile)) return Error{std::string(texts::kOlderUnitNotRemoved)};
    if (systemd_runs) systemctl({"daemon-reload"});
    if (!removed(root / kTool)) return Error{std::string(texts::kOlderToolNotRemoved)};
    removed(root / kSocket);
    return {};
  }

 private:
  bool systemctl(std::vector<std::string> args) {
    ChildRun run;
    run.program = config_.systemctl;
    run.args = std::move(args);
    run.env = {"PATH=/usr/bin:/bin"};
    auto done = run_child(run);
    return done && done->status == 0;
  }

  SystemdOlderHelperConfig config_;
};

}  // namespace

std::unique_ptr<OlderHelper> systemd_older_helper(SystemdOlderHelperConfig config) {
  return std::make_unique<SystemdOlderHelper>(std::move(config));
}

}  // namespace brelvo::helper
