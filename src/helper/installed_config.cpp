#include "helper/installed_config.h"

#include <nlohmann/json.hpp>

#include "helper/durable_file.h"

namespace brelvo::helper {

Result<HelperConfig> config_from_text(std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"The helper configuration is not JSON"};
  if (!doc.contains("app") || !doc["app"].is_string())
    return Error{"The helper configuration names no application"};
  const std::filesystem::path app = doc["app"].get<std::string>();
  if (!app.is_absolute() || app.lexically_normal() != app)
    return Error{"The helper configuration's application path is not absolute"};
  const std::string backend = doc.value("backend", std::string("gnome"));
  if (backend != "gnome" && backend != "file")
    return Error{"The helper configuration names an unknown back end"};

  HelperConfig config;
  config.socket_path = kSocketPath;
  config.peers.refused_uids = {0};
  config.peers.app_path = app;
  config.peers.app_owner = 0;
  config.journal = {std::filesystem::path(kJournalPath), 0};
  config.backend = backend == "gnome" ? Backend::kGnome : Backend::kFile;
  config.file.path = "/var/lib/dev.brelvo.desktop/network-services.json";
  config.file.running = "/var/lib/dev.brelvo.desktop/network-services.running.json";
  return config;
}

Result<HelperConfig> installed_config(const std::filesystem::path& file, uid_t owner) {
  auto read = read_file_no_follow(file, 64 * 1024);
  if (!read) return Error{"Cannot read the helper configuration: " + read.error()};
  if (read->status.st_uid != owner || (read->status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Error{"The helper configuration is not protected"};
  return config_from_text(read->bytes);
}

}  // namespace brelvo::helper
