#pragma once
// Local answers whose body runs on in a file: a map-local file larger than
// a flow keeps. The answer holds the first part of the file (what the flow
// captures) and a Content-Length of the whole file; the rest is read from
// the open file in parts, on the blocking pool, and written after it. Memory
// stays bounded by the capture and one part, whatever the file's size.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "base/mono_clock.h"
#include "base/result.h"
#include "http/messages.h"
#include "model/flow.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/outcome.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/upstream/proxy_io.h"
#include "rules/map_local.h"
#include "store/store.h"

namespace brelvo::proxy {

// The bytes read from the file per part.
inline constexpr std::size_t kFilePartBytes = 256 * 1024;

// Fills the flow's response side from `answer` as fill_static does, with
// responseSize = `size` and responseBodyTruncated set: the body it keeps is
// only the first part of the file.
void fill_file_answer(model::Flow& flow, const http::Response& answer, std::uint64_t duration_ms,
                      std::uint64_t size);

// The byte count of `answer`'s head once written (0 when it cannot be).
std::uint64_t head_size(const http::Response& answer);

// Reads the next part of `file` at `offset` into `part` (at most
// kFilePartBytes, and no further than the size the file had when opened) on
// the blocking pool. A read that gives no byte before that size is a
// failure: "Map Local failed to read {path}: {why}", where {why} is the
// system's text or "the file ended before its {size} bytes".
boost::asio::awaitable<Result<>> read_file_part(const rules::MapLocalOpened& file,
                                                std::uint64_t offset, std::string& part);

// Writes `answer` (whose body is the first part of `file`) and then the rest
// of the file up to the size it had when opened. On success fills the flow
// with fill_file_answer (responseSize the head and the whole file) and
// stores it, returning the store's result.
// A failed write returns the write error's text and stores nothing, as
// answer_locally (proxy/exchange/local_answer.h) does; an answer http::to_bytes refuses is not
// written: "cannot write the answer: {why}". A file that cannot be read to its size leaves the
// client with a short body (the connection must close): the flow is stored with what was written as
// responseSize and the read's failure as its error, and that text is returned.
template <class Client>
boost::asio::awaitable<Result<>> answer_locally(Client& client, model::Flow flow,
                                                http::Response answer, rules::MapLocalOpened file,
                                                store::Store& store, std::uint64_t duration_ms) {
  auto bytes = http::to_bytes(answer);
  if (!bytes) co_return Error{"cannot write the answer: " + bytes.error()};
  WriteOutcome written = co_await write_whole(client, boost::asio::buffer(*bytes));
  if (written.ec) co_return Error{io_error_text(written.ec)};
  std::uint64_t sent = bytes->size();
  std::string().swap(*bytes);
  std::string part;
  for (std::uint64_t offset = answer.body.size(); offset < file.size;) {
    if (auto read = co_await read_file_part(file, offset, part); !read) {
      fill_file_answer(flow, answer, duration_ms, sent);
      flow.error = read.error();
      if (auto stored = co_await store_flow(store, flow); !stored) co_return stored;
      co_return Error{read.error()};
    }
    WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(part));
    if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
    offset += part.size();
    sent += part.size();
  }
  fill_file_answer(flow, answer, duration_ms, sent);
  co_return co_await store_flow(store, flow);
}

// The exchange answered from a file: answer_locally above with the
// exchange's flow (taken) and store, durationMs the whole milliseconds since
// its start. Goes on, or fails with the text the answer returned.
template <class Client>
boost::asio::awaitable<RequestOutcome> answer_locally(Client& client, Exchange& exchange,
                                                      http::Response answer,
                                                      rules::MapLocalOpened file) {
  const std::uint64_t duration = base::elapsed_ms(exchange.start);
  auto done = co_await answer_locally(client, std::move(exchange.flow), std::move(answer),
                                      std::move(file), *exchange.context.store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

}  // namespace brelvo::proxy
