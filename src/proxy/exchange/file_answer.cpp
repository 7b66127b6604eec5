#include "proxy/exchange/file_answer.h"

#include <algorithm>
#include <utility>

#include "base/blocking_pool.h"
#include "proxy/exchange/local_answer.h"

namespace brelvo::proxy {

namespace net = boost::asio;

void fill_file_answer(model::Flow& flow, const http::Response& answer, std::uint64_t duration_ms,
                      std::uint64_t size) {
  fill_static(flow, answer, duration_ms, size);
  flow.response_body_truncated = true;
}

std::uint64_t head_size(const http::Response& answer) {
  auto head = http::head_bytes(answer);
  return head ? head->size() : 0;
}

net::awaitable<Result<>> read_file_part(const rules::MapLocalOpened& file, std::uint64_t offset,
                                        std::string& part) {
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kFilePartBytes, file.size - offset));
  part.resize(want);
  auto read = [&file, &part, offset] {
    return rules::fs::read_at(file.file.get(), offset, part.data(), part.size());
  };
  Result<std::size_t> got = co_await base::run_blocking(std::move(read));
  if (!got) co_return Error{"Map Local failed to read " + file.path + ": " + got.error()};
  if (got.value() == 0)
    co_return Error{"Map Local failed to read " + file.path + ": the file ended before its " +
                    std::to_string(file.size) + " bytes"};
  part.resize(got.value());
  co_return Result<>();
}

}  // namespace brelvo::proxy
