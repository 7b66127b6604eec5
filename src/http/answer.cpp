#include "http/answer.h"

#include "http/message.h"

namespace brelvo::http {

std::string answer(std::uint16_t status, std::string_view reason, const model::HeaderList& headers,
                   std::string_view body, HeaderFilter keep) {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  for (const auto& [name, value] : headers)
    if (!keep || keep(name)) append_header_line(out, name, value);
  append_header_line(out, "Content-Length", std::to_string(body.size()));
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::string_view plain_reason(std::uint16_t status) { return status == 200 ? "OK" : "Error"; }

std::string plain_answer(std::uint16_t status, std::string_view content_type,
                         std::string_view body) {
  const model::HeaderList headers = {{"Content-Type", std::string(content_type)}};
  return answer(status, plain_reason(status), headers, body);
}

}  // namespace brelvo::http
