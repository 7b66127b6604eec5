#include "helper/file_net_prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "helper/durable_file.h"

namespace brelvo::helper {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxFileBytes = 4 << 20;

Result<json> read_services(const std::filesystem::path& path) {
  auto read = read_file_no_follow(path, kMaxFileBytes);
  if (!read) return Error{"Cannot read the network preferences: " + read.error()};
  json doc = json::parse(read->bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("services") ||
      !doc["services"].is_array())
    return Error{"The network preferences are damaged"};
  for (const auto& service : doc["services"]) {
    if (!service.is_object() || !service.contains("id") || !service["id"].is_string() ||
        (service.contains("proxies") && !service["proxies"].is_object() &&
         !service["proxies"].is_null()))
      return Error{"The network preferences are damaged"};
  }
  return doc;
}

class FileSession final : public NetPrefsSession {
 public:
  FileSession(const FileStoreConfig& config, json doc) : config_(config), doc_(std::move(doc)) {}
  ~FileSession() override {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the flock
  }

  Result<> lock() override {
    if (fault(&FileStoreFaults::fail_lock)) return Error{"injected lock failure"};
    const auto lock_path = config_.path.string() + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{"Cannot open the preferences lock: " + errno_text(errno)};
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return Error{"Cannot lock the network preferences: " + errno_text(code)};
    }
    lock_fd_ = fd;
    // What another writer committed before the lock counts.
    auto fresh = read_services(config_.path);
    if (!fresh) return Error{fresh.error()};
    doc_ = std::move(fresh).value();
    return {};
  }

  Result<std::vector<NetService>> services() override {
    std::vector<NetService> out;
    for (const auto& s : doc_["services"]) {
      NetService service;
      service.id = s["id"].get<std::string>();
      service.name = s.value("name", std::string());
      service.enabled = s.value("enabled", true);
      service.has_proxies = s.contains("proxies");
      if (service.has_proxies && s["proxies"].is_object()) service.config = s["proxies"];
      out.push_back(std::move(service));
    }
    return out;
  }

  Result<std::optional<ProxyConfig>> proxies(const std::string& service_id) override {
    json* s = find(service_id);
    if (s == nullptr || !s->contains("proxies") || !(*s)["proxies"].is_object())
      return std::optional<ProxyConfig>();
    return std::optional<ProxyConfig>((*s)["proxies"]);
  }

  Result<> set_proxies(const std::string& service_id, const ProxyConfig& config) override {
    if (fault(&FileStoreFaults::fail_set)) return Error{"injected set failure"};
    json* s = find(service_id);
    if (s == nullptr) return Error{"No such network service: " + service_id};
    (*s)["proxies"] = config;
    return {};
  }

  Result<> commit() override {
    if (fault(&FileStoreFaults::fail_commit)) return Error{"injected commit failure"};
    if (auto written = write_file_durably(config_.path, doc_.dump(2), 0600); !written)
      return Error{"Cannot store the network preferences: " + written.error()};
    return {};
  }

  Result<> apply() override {
    if (fault(&FileStoreFaults::exit_at_apply)) std::_Exit(86);
    if (fault(&FileStoreFaults::fail_apply)) return Error{"injected apply failure"};
    auto stored = read_services(config_.path);
    if (!stored) return Error{stored.error()};
    if (auto written = write_file_durably(config_.running, stored->dump(2), 0600); !written)
      return Error{"Cannot apply the network preferences: " + written.error()};
    return {};
  }

 private:
  bool fault(bool FileStoreFaults::*flag) const {
    return config_.faults && (*config_.faults).*flag;
  }

  json* find(const std::string& id) {
    for (auto& s : doc_["services"])
      if (s["id"] == id) return &s;
    return nullptr;
  }

  const FileStoreConfig& config_;
  json doc_;
  int lock_fd_ = -1;
};

class FileNetPrefs final : public NetPrefs {
 public:
  explicit FileNetPrefs(FileStoreConfig config) : config_(std::move(config)) {}

  Result<std::unique_ptr<NetPrefsSession>> open(std::string_view, std::optional<uid_t>) override {
    if (config_.faults && config_.faults->fail_open) return Error{"injected open failure"};
    auto doc = read_services(config_.path);
    if (!doc) return Error{doc.error()};
    return std::unique_ptr<NetPrefsSession>(
        std::make_unique<FileSession>(config_, std::move(doc).value()));
  }

 private:
  FileStoreConfig config_;
};

}  // namespace

std::unique_ptr<NetPrefs> file_net_prefs(FileStoreConfig config) {
  return std::make_unique<FileNetPrefs>(std::move(config));
}

}  // namespace brelvo::helper
