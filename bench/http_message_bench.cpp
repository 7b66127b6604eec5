// The message parser fed in 8192-byte reads, as the buffered readers feed
// it, and the body extraction of a whole message: both must stay linear in
// the message size (16 MiB at most). Also the parsing of the request head
// that every proxied request goes through.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "http/lenient_message.h"
#include "http/message_parser.h"
#include "http/request_meta.h"

namespace {

std::string chunked_request(std::size_t body_bytes, std::size_t chunk) {
  std::string out =
      "POST /upload HTTP/1.1\r\nHost: bench.test\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  for (std::size_t sent = 0; sent < body_bytes; sent += chunk) {
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk);
    out += size_line;
    out.append(chunk, 'x');
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

std::string length_request(std::size_t body_bytes) {
  return "POST /upload HTTP/1.1\r\nHost: bench.test\r\nContent-Length: " +
         std::to_string(body_bytes) + "\r\n\r\n" + std::string(body_bytes, 'x');
}

// Grows a buffer 8192 bytes at a time and asks after each step, as the reader does.
void feed(benchmark::State& state, const std::string& message) {
  std::string buffer;
  buffer.reserve(message.size());
  for (auto _ : state) {
    buffer.clear();
    brelvo::http::MessageParser parser(brelvo::http::MessageParser::Role::Request);
    parser.keep_body(true);
    std::size_t used = 0;
    for (std::size_t at = 0; at < message.size() && !parser.done(); at += 8192) {
      buffer.append(message, at, 8192);
      used += parser.feed(std::string_view(buffer).substr(used)).used;
    }
    benchmark::DoNotOptimize(used);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_ParserChunked(benchmark::State& state) {
  feed(state, chunked_request(static_cast<std::size_t>(state.range(0)), 4096));
}
BENCHMARK(BM_ParserChunked)->Arg(64 << 10)->Arg(15 << 20);

void BM_ParserLength(benchmark::State& state) {
  feed(state, length_request(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParserLength)->Arg(64 << 10)->Arg(15 << 20);

void BM_BodyBytesChunked(benchmark::State& state) {
  const std::string message = chunked_request(static_cast<std::size_t>(state.range(0)), 4096);
  for (auto _ : state) benchmark::DoNotOptimize(brelvo::http::body_bytes(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_BodyBytesChunked)->Arg(64 << 10)->Arg(15 << 20);

// A browser's request head through a proxy: absolute form, 14 headers.
const std::string kBrowserHead =
    "GET http://www.example.com/assets/app.js?v=1234 HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "Referer: http://www.example.com/\r\n"
    "Cookie: session=0123456789abcdef0123456789abcdef; theme=dark; consent=yes\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n"
    "Sec-Fetch-Dest: script\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "DNT: 1\r\n\r\n";

// The head parsed, then read as the proxy's request.
void BM_ParseRequest(benchmark::State& state) {
  for (auto _ : state) {
    brelvo::http::MessageParser parser(brelvo::http::MessageParser::Role::Request);
    benchmark::DoNotOptimize(parser.feed(kBrowserHead).used);
    auto meta = brelvo::http::request_meta(std::move(parser.head()), std::string());
    benchmark::DoNotOptimize(meta.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowserHead.size()));
}
BENCHMARK(BM_ParseRequest);

// The strict parse of the same head in one piece.
void BM_ParseHead(benchmark::State& state) {
  for (auto _ : state) {
    brelvo::http::MessageParser parser(brelvo::http::MessageParser::Role::Request);
    benchmark::DoNotOptimize(parser.feed(kBrowserHead).used);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowserHead.size()));
}
BENCHMARK(BM_ParseHead);

// The head's end in a buffer that grows by small reads, as a slow client
// sends it.
void BM_HeadEndSmallReads(benchmark::State& state) {
  const std::size_t step = static_cast<std::size_t>(state.range(0));
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    brelvo::http::MessageParser parser(brelvo::http::MessageParser::Role::Request);
    std::size_t used = 0;
    for (std::size_t at = 0; at < kBrowserHead.size() && !parser.done(); at += step) {
      buffer.append(kBrowserHead, at, step);
      used += parser.feed(std::string_view(buffer).substr(used)).used;
    }
    benchmark::DoNotOptimize(used);
  }
}
BENCHMARK(BM_HeadEndSmallReads)->Arg(1)->Arg(64);

}  // namespace
