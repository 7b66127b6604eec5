#include "store/settings_codec.h"

#include <nlohmann/json.hpp>

namespace brelvo::store {

std::optional<std::vector<std::string>> decode_domain_list(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the stored form never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> domains;
  domains.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    domains.push_back(element.get<std::string>());
  }
  return domains;
}

std::string encode_domain_list(const std::vector<std::string>& domains) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& domain : domains) array.push_back(domain);
  return array.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brelvo::store
