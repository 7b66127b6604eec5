#pragma once
// Reading one command's arguments out of the call's JSON object. Each reader
// takes one key; a command reads its keys in its table order and stops at the
// first failure, whose text is the call's rejection:
//   "invalid args `{key}` for command `{command}`: {cause}"
// with the cause "command {command} missing required key {key}", the JSON
// reader's "invalid type: {found}, expected {expected}" or "invalid value:
// {found}, expected {expected}" (model/json_codec.h), or "command {command}
// expected a value for key {key} but the IPC call used a bytes payload".
// Keys that no reader asks for are ignored. Not thread-safe; one reader
// belongs to one call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "model/records.h"
#include "rules/breakpoint_records.h"

namespace brelvo::app::commands {

class Args {
 public:
  // `payload` is the call's "args" object; `bytes_payload` when the page sent
  // raw bytes instead (every key then fails).
  Args(std::string command, nlohmann::json payload, bool bytes_payload);

  const std::string& command() const { return command_; }

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A JSON string; missing or null reads as none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // An integer from 0 to 65535 ("u16").
  Result<std::uint16_t> port(std::string_view key) const;
  // An integer from 0 upwards ("u64").
  Result<std::uint64_t> count(std::string_view key) const;
  // A JSON array of strings.
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // A JSON object of any values ("a map").
  Result<nlohmann::json> object(std::string_view key) const;

  // Records, each as a JSON object of its keys or a JSON array of its fields
  // in declaration order; the cause is the record reader's text.
  Result<model::Rule> rule(std::string_view key) const;
  Result<model::NoCachingConfig> no_caching_config(std::string_view key) const;
  Result<model::ComposeRequest> compose_request(std::string_view key) const;
  Result<rules::breakpoint::BreakpointEdit> breakpoint_edit(std::string_view key) const;

 private:
  // The value under `key`, or the argument error (missing key, bytes payload).
  Result<const nlohmann::json*> find(std::string_view key) const;
  // Nullptr for a missing key; the bytes-payload error.
  Result<const nlohmann::json*> find_optional(std::string_view key) const;
  Error fail(std::string_view key, std::string_view cause) const;
  // Runs `read` (const nlohmann::json& -> Result<T>) on the required value of
  // `key`, wrapping its error.
  template <class T, class Read>
  Result<T> read(std::string_view key, Read read_value) const;

  std::string command_;
  nlohmann::json payload_;
  bool bytes_payload_ = false;
};

}  // namespace brelvo::app::commands
