#include "store/settings_codec.h"

#include "model/json_codec.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace brelvo::store {

std::optional<std::vector<std::string>> decode_domain_list(std::string_view text) {
  auto value = model::json::parse(text);
  if (!value) return std::nullopt;
  auto list = model::json::read_string_list(value.value());
  if (!list) return std::nullopt;
  return std::move(list).value();
}

std::string encode_domain_list(const std::vector<std::string>& domains) {
  std::string out;
  out.reserve(128);
  model::json::append_string_list(out, domains);
  return out;
}

}  // namespace brelvo::store
