#pragma once
// The upstream form of a client request and the header rules of rebuilt
// messages: hop-by-hop headers, the headers that may be copied into a
// rebuilt message and the no-caching change. Pure: no I/O, no lock, no
// failure.
#include <cstdint>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "http/message_parser.h"
#include "http/messages.h"
#include "http/request_meta.h"
#include "model/flow.h"

namespace brelvo::http {

// True exactly for te, upgrade, trailer, keep-alive, connection,
// proxy-connection, transfer-encoding, proxy-authenticate and
// proxy-authorization (ASCII case-insensitive).
bool is_hop_by_hop(std::string_view name);

// True when the header may be copied into a message whose framing headers are
// written anew: neither hop-by-hop nor "content-length" nor "host".
bool is_forwardable(std::string_view name);

// The pairs of `headers` that is_forwardable() passes, lazily and in order.
// The view refers to `headers`, which must outlive it.
inline auto forwardable_headers(const model::HeaderList& headers) {
  return headers |
         std::views::filter([](const model::Header& h) { return is_forwardable(h.first); });
}

// The upstream request `method` `target` HTTP/1.1 with these fields and
// body (framed by a length when the body is not empty), for the connection
// to close after it; the caller's fields frame the body.
Request upstream_request(std::string_view method, std::string_view target,
                         std::vector<Field> fields, std::string body);

// A whole request written anew after which the server is to close:
// "{method} {target} HTTP/1.1", "Host: {authority}", the pairs of `headers`
// that is_forwardable() passes, in order, "Content-Length: {n}" when `body`
// is not empty, "Connection: close", then `body`.
Request closing_request(std::string_view method, std::string_view target,
                        std::string_view authority, const model::HeaderList& headers,
                        std::string body);

// The origin-form request for the upstream server, built from the request
// as received (`meta.request`): "{method} {path} HTTP/1.1",
// "Host: {authority}", the client's fields in order and byte for byte
// except hop-by-hop and Host ones, "Connection: close", then the body's
// data. A body framed by Content-Length goes out as it came, with one field
// of the length in place of the client's Content-Length fields (so "5, 5",
// or two fields of 5, become "Content-Length: 5" where the first one was); a
// chunked body goes out de-chunked with one "Content-Length: {n}" field in
// place of the Transfer-Encoding.
Request rewrite_request(const RequestMeta& meta, std::string_view method, std::string_view path,
                        std::string_view authority);

// The data of a request's body as read (`raw` the whole request, `head` its
// parsed head): the de-chunked data of a chunked body, which the parser kept
// as `dechunked`, else the bytes after the head.
std::string request_body_data(std::string_view raw, const Head& head, std::string dechunked);

// The same request with caching disabled: cache validators (if-match,
// if-none-match, if-modified-since, if-unmodified-since, if-range) dropped,
// every Cache-Control and Pragma field replaced at its place by
// "Cache-Control: no-cache" / "Pragma: no-cache", and those two fields
// appended (in that order) when the request had none. The start line, the
// other fields and the body are kept.
Request no_cache_request(Request request);

}  // namespace brelvo::http
