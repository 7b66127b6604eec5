#include "system_proxy/helper_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "helper_protocol/protocol.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "system_proxy/bridge.h"
#include "system_proxy/legacy_snapshot.h"
#include "system_proxy/loopback_proxy.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;
using std::filesystem::path;
namespace key = helper_protocol::key;
namespace op = helper_protocol::operation;

Result<bool> file_present(const path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) return true;
  const int err = errno;
  if (err == ENOENT) return false;
  return Error{"failed to inspect " + file.string() + ": " + platform::os_error_text(err)};
}

// Removes `file` when it is there.
Result<> remove_file(const path& file) {
  if (::unlink(file.c_str()) == 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  return Error{"failed to remove " + file.string() + ": " + platform::os_error_text(err)};
}

// The backup as the request's "legacy" value: null when there is none.
// `unreadable_prefix` goes before the reader's text when the file is no
// LegacySnapshot.
Result<json> read_legacy(const path& backup, bool present, std::string_view unreadable_prefix) {
  if (!present) return json(nullptr);
  auto text = platform::read_file(backup);
  if (!text) return Error{text.error()};
  auto snapshot = parse_legacy_snapshot(text.value());
  if (!snapshot) return Error{std::string(unreadable_prefix) + snapshot.error()};
  return legacy_snapshot_json(snapshot.value());
}

class HelperClient final : public Client {
 public:
  explicit HelperClient(HelperClientOptions options) : options_(std::move(options)) {}

  Result<> enable(std::string_view host, std::uint16_t port) override {
    if (host != kLoopbackHost || port == 0) return Error{std::string(texts::kInvalidListener)};
    return options_.lock->run([&]() -> Result<> {
      auto dir = data_dir();
      if (!dir) return Error{dir.error()};
      const path marker = dir.value() / kSessionMarkerFile;
      const path backup = dir.value() / kLegacyBackupFile;
      auto has_backup = file_present(backup);
      if (!has_backup) return Error{has_backup.error()};
      auto legacy = read_legacy(backup, has_backup.value(), texts::kBackupUnreadablePrefix);
      if (!legacy) return Error{legacy.error()};
      const json prepare{{key::kOperation, op::kPrepare}};
      if (auto prepared = request(prepare); !prepared) return Error{prepared.error()};
      if (auto written = platform::write_file_atomic(marker, "1", 0600); !written) return written;
      const json enable_request{{key::kLegacy, std::move(legacy).value()},
                                {key::kOperation, op::kEnable},
                                {key::kPort, port},
                                {key::kVersion, helper_protocol::kVersion}};
      if (auto enabled = request(enable_request); !enabled) return Error{enabled.error()};
      if (!has_backup.value()) return {};
      if (auto removed = remove_file(backup); !removed)
        return Error{std::string(texts::kBackupCleanupPrefix) + removed.error()};
      return {};
    });
  }

  Result<> restore() override {
    return options_.lock->run([&]() -> Result<> {
      auto dir = data_dir();
      if (!dir) return Error{dir.error()};
      const path marker = dir.value() / kSessionMarkerFile;
      const path backup = dir.value() / kLegacyBackupFile;
      auto has_marker = file_present(marker);
      if (!has_marker) return Error{has_marker.error()};
      auto has_backup = file_present(backup);
      if (!has_backup) return Error{has_backup.error()};
      if (!has_marker.value() && !has_backup.value()) return {};
      auto legacy = read_legacy(backup, has_backup.value(), "");
      if (!legacy) return Error{legacy.error()};
      const json restore_request{{key::kLegacy, std::move(legacy).value()},
                                 {key::kLegacyOnly, !has_marker.value()},
                                 {key::kOperation, op::kRestore},
                                 {key::kVersion, helper_protocol::kVersion}};
      auto restored = request(restore_request);
      if (!restored) return Error{restored.error()};
      const json& reply = restored.value();
      if (reply.is_object()) {
        const auto deferred = reply.find(key::kRecoveryDeferred);
        if (deferred != reply.end() && *deferred == true) return {};
      }
      if (auto removed = remove_file(marker); !removed) return removed;
      return remove_file(backup);
    });
  }

  Result<json> status() override {
    return options_.lock->run([&]() -> Result<json> {
      const json status_request{{key::kOperation, op::kStatus}};
      return request(status_request);
    });
  }

  Result<> open_settings() override {
    return options_.lock->run([&]() -> Result<> {
      const json open_request{{key::kOperation, op::kOpenSettings}};
      if (auto opened = request(open_request); !opened) return Error{opened.error()};
      return {};
    });
  }

 private:
  Result<path> data_dir() const {
    path dir = options_.data_dir;
    if (dir.empty()) {
      auto located = platform::data_dir();
      if (!located) return Error{std::string(texts::kNoDataDir)};
      dir = std::move(located).value();
    }
    if (auto created = platform::create_private_dirs(dir); !created) return Error{created.error()};
    return dir;
  }

  // One bridge round: the reply value, or the reply's "error" text when it
  // holds one.
  Result<json> request(const json& value) const {
    const std::string reply_text =
        options_.bridge(value.dump(-1, ' ', false, json::error_handler_t::replace));
    if (reply_text.empty()) return Error{std::string(texts::kNoReply)};
    json reply;
    try {
      reply = json::parse(reply_text);
    } catch (const json::exception& e) {
      return Error{e.what()};
    }
    if (reply.is_object()) {
      const auto error = reply.find(key::kError);
      if (error != reply.end() && error->is_string()) return Error{error->get<std::string>()};
    }
    return reply;
  }

  HelperClientOptions options_;
};

}  // namespace

std::shared_ptr<OperationLock> OperationLock::process_wide() {
  static const auto lock = std::make_shared<OperationLock>();
  return lock;
}

std::shared_ptr<Client> helper_client(HelperClientOptions options) {
  return std::make_shared<HelperClient>(std::move(options));
}

std::shared_ptr<Client> default_client() {
  BridgeConfig config;
  config.no_loopback_proxy = [] { return no_loopback_proxy(ProxySettingsSources{}); };
  auto bridge = std::make_shared<Bridge>(std::move(config));
  HelperClientOptions options;
  options.bridge = [bridge](const std::string& text) { return bridge->request(text); };
  return helper_client(std::move(options));
}

}  // namespace brelvo::system_proxy
