#include "app/updater/updater.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "app/updater/install.h"
#include "app/updater/minisign.h"
#include "app/web/http_client.h"
#include "base/blocking_pool.h"
#include "base/version.h"
#include "context/context.h"
#include "platform/file_write.h"
#include "platform/os_error.h"

namespace brelvo::app::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifest = 1024 * 1024;
constexpr std::size_t kMaxPackage = std::size_t{1} << 30;
constexpr int kMaxRedirects = 5;
constexpr std::string_view kPackageFile = "package.tar.gz";

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('-'));
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    std::uint64_t value = 0;
    bool digits = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(digits ? value : 0);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

Error bad_manifest(std::string reason) {
  return Error{"Invalid update manifest: " + std::move(reason)};
}

std::chrono::milliseconds timeout_arg(const nlohmann::json& args, std::chrono::milliseconds dflt) {
  if (!args.is_object()) return dflt;
  auto it = args.find("timeout");
  if (it == args.end() || !it->is_number() || it->get<double>() <= 0) return dflt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(it->get<double>()));
}

std::optional<int> rid_arg(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

}  // namespace

struct Updater::Handle {
  Offer offer;
  std::mutex work;                  // one download or install at a time
  fs::path dir;                     // the private download directory, once made
  std::optional<fs::path> package;  // the downloaded package, once verified
};

Settings settings_from_build_and_environment() {
  const context::UpdaterSettings build = context::updater();
  Settings settings;
  settings.manifest_url = env_or("BRELVO_UPDATE_URL", build.endpoint);
  settings.public_key = env_or("BRELVO_UPDATE_PUBKEY", build.pubkey);
  settings.current_version = std::string(base::kAppVersion);
  settings.program = "/proc/self/exe";
  std::error_code ec;
  settings.temp_root = fs::temp_directory_path(ec);
  if (ec) settings.temp_root = "/tmp";
  return settings;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

Result<std::optional<Offer>> parse_manifest(std::string_view body, std::string_view current) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return bad_manifest("not a JSON object");
  auto text = [](const nlohmann::json& in, const char* name) -> std::optional<std::string> {
    auto it = in.find(name);
    if (it == in.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Offer offer;
  auto version = text(doc, "version");
  if (!version || version->empty()) return bad_manifest("no version");
  offer.version = *version;
  offer.notes = text(doc, "notes").value_or("");
  offer.date = text(doc, "pub_date");
  auto package = doc.find("package");
  if (package == doc.end() || !package->is_object()) return bad_manifest("no package");
  auto url = text(*package, "url");
  auto signature = text(*package, "signature");
  if (!url || url->empty()) return bad_manifest("the package has no url");
  if (!signature || signature->empty()) return bad_manifest("the package has no signature");
  offer.package_url = *url;
  offer.signature = *signature;
  offer.raw = std::move(doc);
  if (compare_versions(offer.version, current) <= 0) return std::optional<Offer>();
  if (auto allowed = web::check_url(offer.package_url); !allowed)
    return Error{"Update package address not allowed: " + allowed.error()};
  return std::optional<Offer>(std::move(offer));
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
  for (auto& [rid, handle] : handles_) {
    if (handle->dir.empty()) continue;
    std::error_code ignored;
    fs::remove_all(handle->dir, ignored);
  }
}

Result<nlohmann::json> Updater::check(std::chrono::milliseconds timeout) {
  if (settings_.manifest_url.empty()) return nlohmann::json(nullptr);
  if (settings_.public_key.empty()) return Error{"Update check failed: no public key is set"};
  if (auto key = minisign::parse_public_key(settings_.public_key); !key) return Error{key.error()};

  web::HttpRequest request;
  request.url = settings_.manifest_url;
  request.max_redirects = kMaxRedirects;
  request.max_body = kMaxManifest;
  request.timeout = timeout;
  auto response = web::perform(request);
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status > 299) {
    if (response->status >= 400)
      return Error{web::status_error_text(response->status, response->url)};
    return Error{"Update check failed: the manifest answered " +
                 web::status_text(response->status)};
  }
  auto offer = parse_manifest(response->body, settings_.current_version);
  if (!offer) return Error{offer.error()};
  if (!offer->has_value()) return nlohmann::json(nullptr);

  auto handle = std::make_shared<Handle>();
  handle->offer = std::move(**offer);
  nlohmann::json record = {
      {"available", true},
      {"currentVersion", settings_.current_version},
      {"version", handle->offer.version},
      {"date", handle->offer.date ? nlohmann::json(*handle->offer.date) : nlohmann::json(nullptr)},
      {"body", handle->offer.notes},
      {"rawJson", handle->offer.raw}};
  std::lock_guard lock(mutex_);
  const int rid = next_rid_++;
  handles_.emplace(rid, std::move(handle));
  record["rid"] = rid;
  return record;
}

Result<std::shared_ptr<Updater::Handle>> Updater::find(int rid) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(rid);
  if (it == handles_.end()) return Error{"The update is no longer available; check again"};
  return it->second;
}

Result<> Updater::download(int rid, const Progress& progress, std::chrono::milliseconds timeout) {
  auto found = find(rid);
  if (!found) return Error{found.error()};
  Handle& handle = **found;
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return Error{key.error()};
  std::unique_lock work(handle.work, std::try_to_lock);
  if (!work.owns_lock()) return Error{"The update is already being downloaded or installed"};

  // A fresh private directory for each download; an earlier one goes.
  if (!handle.dir.empty()) {
    std::error_code ignored;
    fs::remove_all(handle.dir, ignored);
    handle.dir.clear();
    handle.package.reset();
  }
  std::string pattern = (settings_.temp_root / "brelvo-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error{"Update download failed: " + platform::os_error_text(errno)};
  handle.dir = pattern;
  const fs::path file = handle.dir / kPackageFile;
  auto discard = [&handle] {
    std::error_code ignored;
    fs::remove_all(handle.dir, ignored);
    handle.dir.clear();
  };

  auto opened = platform::create_exclusive(file, 0600);
  if (!opened) {
    discard();
    return Error{opened.error()};
  }
  const int fd = *opened;
  std::string write_error;
  bool started = false;
  web::HttpRequest request;
  request.url = handle.offer.package_url;
  request.max_redirects = kMaxRedirects;
  request.max_body = kMaxPackage;
  request.timeout = timeout;
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (!started) {
      started = true;
      if (progress)
        progress({{"event", "Started"},
                  {"contentLength", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
    }
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = "Update download failed: " + platform::os_error_text(errno);
        return false;
      }
      if (progress) progress({{"event", "Progress"}, {"chunkLength", n}});
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto response = web::perform(request);
  ::close(fd);
  if (!write_error.empty()) {
    discard();
    return Error{write_error};
  }
  if (!response) {
    discard();
    return Error{response.error()};
  }
  if (response->status < 200 || response->status > 299) {
    discard();
    if (response->status >= 400)
      return Error{web::status_error_text(response->status, response->url)};
    return Error{"Update download failed: the package answered " +
                 web::status_text(response->status)};
  }
  if (!started && progress) progress({{"event", "Started"}, {"contentLength", 0}});

  auto bytes = platform::read_file(file);
  if (!bytes) {
    discard();
    return Error{bytes.error()};
  }
  if (auto verified = minisign::verify(*key, handle.offer.signature, *bytes); !verified) {
    discard();
    return Error{verified.error()};
  }
  handle.package = file;
  if (progress) progress({{"event", "Finished"}});
  return {};
}

Result<> Updater::install(int rid) {
  auto found = find(rid);
  if (!found) return Error{found.error()};
  Handle& handle = **found;
  std::unique_lock work(handle.work, std::try_to_lock);
  if (!work.owns_lock()) return Error{"The update is already being downloaded or installed"};
  if (!handle.package) return Error{"The update has not been downloaded"};
  auto root = find_install_root(settings_.program);
  if (!root) return Error{root.error()};
  auto program = replace_install(*root, *handle.package, handle.offer.version);
  if (!program) return Error{program.error()};
  // Installed: the download has served its purpose, and a relaunch replaces
  // this process without running its destructors.
  std::error_code ignored;
  fs::remove_all(handle.dir, ignored);
  handle.dir.clear();
  handle.package.reset();
  std::lock_guard lock(mutex_);
  relaunch_ = *program;
  return {};
}

void Updater::close(int rid) {
  std::shared_ptr<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(rid);
    if (it == handles_.end()) return;
    handle = std::move(it->second);
    handles_.erase(it);
  }
  std::lock_guard work(handle->work);
  if (!handle->dir.empty()) {
    std::error_code ignored;
    fs::remove_all(handle->dir, ignored);
  }
}

std::optional<fs::path> Updater::relaunch_program() const {
  std::lock_guard lock(mutex_);
  return relaunch_;
}

void perform(std::shared_ptr<Updater> updater, const std::string& op, const nlohmann::json& args,
             std::function<void(std::string json_payload)> emit,
             std::function<void(bool ok, std::string text)> answer) {
  boost::asio::post(base::blocking_pool(), [updater = std::move(updater), op, args,
                                            emit = std::move(emit), answer = std::move(answer)]() {
    auto done = [&answer](const Result<>& result) {
      if (result) {
        answer(true, "null");
      } else {
        answer(false, result.error());
      }
    };
    try {
      if (op == "updater.check") {
        if (!updater->configured()) return answer(true, R"({"configured":false})");
        auto record = updater->check(timeout_arg(args, std::chrono::milliseconds(30000)));
        if (!record) return answer(false, record.error());
        return answer(true, record->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
      auto rid = rid_arg(args);
      if (!rid) return answer(false, op + " needs the update's rid");
      if (op == "resources.close") {
        updater->close(*rid);
        return answer(true, "null");
      }
      const int id = *rid;
      Progress progress = [&emit, id](nlohmann::json event) {
        event["rid"] = id;
        emit(event.dump());
      };
      const auto timeout = timeout_arg(args, std::chrono::milliseconds(600000));
      if (op == "updater.download") return done(updater->download(id, progress, timeout));
      if (op == "updater.install") return done(updater->install(id));
      if (op == "updater.downloadAndInstall") {
        if (auto got = updater->download(id, progress, timeout); !got) return done(got);
        return done(updater->install(id));
      }
      answer(false, op + " is not supported by this shell");
    } catch (const std::exception& e) {
      answer(false, std::string("Update failed: ") + e.what());
    }
  });
}

}  // namespace brelvo::app::updater
