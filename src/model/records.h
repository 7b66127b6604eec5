#pragma once
// Rule, settings and reply records exchanged with the UI and the store.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/flow.h"
#include "model/result.h"

namespace brelvo::model {

// One traffic rule as the user defined it. Any strings are accepted.
struct Rule {
  std::string id;
  std::string name;
  std::string kind;
  std::string pattern;
  std::string target;
  bool enabled = false;

  void serialize(std::string& out) const;
  // From stored JSON text (object or array form).
  static Result<Rule> deserialize(std::string_view json);
  // From a command argument already parsed by the shell.
  static Result<Rule> from_argument(const nlohmann::json& value);
  bool operator==(const Rule&) const = default;
};

enum class NoCachingMode { All, Only };

struct NoCachingConfig {
  bool enabled = false;
  NoCachingMode mode = NoCachingMode::All;
  std::vector<std::string> domains;

  std::string body() const;
  static Result<NoCachingConfig> deserialize(const nlohmann::json& value);
  bool operator==(const NoCachingConfig&) const = default;
};

struct PassthroughConfig {
  bool enabled = false;
  std::vector<std::string> domains;
  std::string body() const;
};

struct ProxyStatus {
  bool running = false;
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;
  std::uint64_t captured = 0;
  std::string body() const;
};

struct FlowList {
  std::vector<Flow> flows;
  std::vector<std::pair<std::string, std::string>> errors;  // [token, message]
  std::string body() const;
};

struct ComposeRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;

  static Result<ComposeRequest> deserialize(const nlohmann::json& value);
  bool operator==(const ComposeRequest&) const = default;
};

}  // namespace brelvo::model
