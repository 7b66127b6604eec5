#include "http/answer.h"

#include <utility>

namespace brelvo::http {

Response answer(std::uint16_t status, std::string_view reason, const model::HeaderList& headers,
                std::string body, HeaderFilter keep) {
  Response out;
  Head& head = out.head;
  head.version = 11;
  head.status = status;
  head.reason = reason;
  head.fields.reserve(headers.size() + 2);
  for (const auto& [name, value] : headers)
    if (!keep || keep(name)) head.fields.push_back(Field{name, value});
  head.fields.push_back(Field{"Content-Length", std::to_string(body.size())});
  head.fields.push_back(Field{"Connection", "close"});
  head.framing = Framing{Framing::Kind::Length, body.size()};
  head.keep_alive = false;
  out.body = std::move(body);
  return out;
}

std::string_view plain_reason(std::uint16_t status) { return status == 200 ? "OK" : "Error"; }

Response plain_answer(std::uint16_t status, std::string_view content_type, std::string body) {
  const model::HeaderList headers = {{"Content-Type", std::string(content_type)}};
  return answer(status, plain_reason(status), headers, std::move(body));
}

}  // namespace brelvo::http
