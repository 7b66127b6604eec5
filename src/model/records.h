#pragma once
// Rule, settings and reply records exchanged with the UI and the store.
// Writers are compact with keys in declaration order; readers follow the
// rules and error texts of model/json_codec.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::model {

// One traffic rule as the user defined it. Any strings are accepted.
struct Rule {
  std::string id;
  std::string name;
  std::string kind;
  std::string pattern;
  std::string target;
  bool enabled = false;

  // Appends the compact JSON object; all six keys, always.
  void serialize(std::string& out) const;
  // From stored JSON text (object or array form); all six keys required.
  static Result<Rule> deserialize(std::string_view json);
  // From a command argument already parsed by the shell: an object, or an
  // array of exactly six values.
  static Result<Rule> from_argument(const nlohmann::json& value);
  bool operator==(const Rule&) const = default;
};

enum class NoCachingMode { All, Only };

struct NoCachingConfig {
  bool enabled = false;
  NoCachingMode mode = NoCachingMode::All;
  std::vector<std::string> domains;

  // {"enabled":..,"mode":"all"|"only","domains":[..]}
  std::string body() const;
  // From a command argument: an object (every key optional, null refused) or
  // an array of up to three values. The mode is "all" or "only", or an
  // object with that one key holding null.
  static Result<NoCachingConfig> deserialize(const nlohmann::json& value);
  bool operator==(const NoCachingConfig&) const = default;
};

struct PassthroughConfig {
  bool enabled = false;
  std::vector<std::string> domains;
  // {"enabled":..,"domains":[..]}
  std::string body() const;
};

struct ProxyStatus {
  bool running = false;
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;
  std::uint64_t captured = 0;
  // {"running":..,"host":..,"port":..,"captured":..}
  std::string body() const;
};

struct FlowList {
  std::vector<Flow> flows;
  std::vector<std::pair<std::string, std::string>> errors;  // [token, message]
  // {"flows":[<Flow::serialize>,..],"errors":[["token","message"],..]}
  std::string body() const;
};

struct ComposeRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;

  // From a command argument: an object (method, url and headers required,
  // body optional, null refused) or an array of three or four values.
  static Result<ComposeRequest> deserialize(const nlohmann::json& value);
  bool operator==(const ComposeRequest&) const = default;
};

}  // namespace brelvo::model
