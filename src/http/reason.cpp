#include "http/reason.h"

#include <array>

#include "base/utf8.h"
#include "platform/unicode.h"

namespace brelvo::http {

namespace {

struct Phrase {
  std::uint16_t status;
  std::string_view text;
  bool core;  // named by Reasons::Core too
};

constexpr std::array<Phrase, 27> kPhrases = {{
    {200, "OK", true},
    {201, "Created", true},
    {202, "Accepted", false},
    {204, "No Content", true},
    {206, "Partial Content", false},
    {301, "Moved Permanently", true},
    {302, "Found", true},
    {303, "See Other", false},
    {304, "Not Modified", true},
    {307, "Temporary Redirect", false},
    {308, "Permanent Redirect", false},
    {400, "Bad Request", true},
    {401, "Unauthorized", true},
    {403, "Forbidden", true},
    {404, "Not Found", true},
    {405, "Method Not Allowed", false},
    {408, "Request Timeout", true},
    {409, "Conflict", false},
    {410, "Gone", false},
    {418, "I'm a teapot", true},
    {422, "Unprocessable Entity", false},
    {429, "Too Many Requests", true},
    {500, "Internal Server Error", true},
    {501, "Not Implemented", false},
    {502, "Bad Gateway", true},
    {503, "Service Unavailable", true},
    {504, "Gateway Timeout", true},
}};

}  // namespace

std::string_view status_reason(std::uint16_t status, Reasons set) {
  for (const Phrase& phrase : kPhrases) {
    if (phrase.status != status) continue;
    return set == Reasons::All || phrase.core ? phrase.text : std::string_view();
  }
  return {};
}

}  // namespace brelvo::http
