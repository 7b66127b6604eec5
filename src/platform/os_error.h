#pragma once
// The text form of a system error used in every message that carries one:
// the system's description followed by " (os error N)", for example
// "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace brelvo::platform {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

}  // namespace brelvo::platform
