#pragma once
// The text of an exception that ended some work: "{prefix}: {what}" for a
// standard exception, the prefix alone for any other.
#include <exception>
#include <string>
#include <string_view>

namespace brelvo::base {

inline std::string exception_text(std::exception_ptr e, std::string_view prefix) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string(prefix) + ": " + ex.what();
  } catch (...) {
    return std::string(prefix);
  }
}

}  // namespace brelvo::base
