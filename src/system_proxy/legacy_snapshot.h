#pragma once
// The proxy settings an earlier edition of the application saved in
// system-proxy-backup.json before it changed them. This program only reads
// the file and hands the record to the helper, which takes the settings over.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::system_proxy {

struct LegacyProxy {
  bool enabled = false;
  std::string server;
  std::uint16_t port = 0;
};

struct LegacyService {
  std::string name;
  LegacyProxy web;         // the HTTP proxy
  LegacyProxy secure_web;  // the HTTPS proxy
  std::vector<std::string> bypass_domains;
};

struct LegacySnapshot {
  std::vector<LegacyService> services;
};

// Reads the backup's JSON text. Every key is required, other keys are
// ignored, and a key repeated in one object is an error. The error is the
// reader's own text, naming the record it expected ("struct LegacySnapshot",
// "struct LegacyService" or "struct LegacyProxy") or the JSON syntax fault.
Result<LegacySnapshot> parse_legacy_snapshot(std::string_view text);

// The record as the helper receives it: only the known keys (a JSON object's
// keys come out in ascending byte order when dumped).
nlohmann::json legacy_snapshot_json(const LegacySnapshot& snapshot);

}  // namespace brelvo::system_proxy
