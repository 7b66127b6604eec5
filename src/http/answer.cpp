#include "http/answer.h"

#include "http/message.h"

namespace brelvo::http {

std::string closing_response(int status, std::string_view reason, const model::HeaderList& headers,
                             bool (*keep)(std::string_view name), std::string_view body) {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  for (const auto& [name, value] : headers)
    if (keep(name)) append_header_line(out, name, value);
  append_header_line(out, "Content-Length", std::to_string(body.size()));
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace brelvo::http
