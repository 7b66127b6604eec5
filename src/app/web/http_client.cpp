#include "app/web/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/close_on_exec.h"
#include "base/version.h"
#include "http/reason.h"
#include "platform/unicode.h"

namespace brelvo::app::web {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_loopback_host(std::string_view raw_host) {
  const std::string host = platform::ascii_lower(raw_host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The parsed URL when the scheme rule allows it. The request then uses this
// parse, so the host checked is the host connected to.
Result<Url> checked_url(std::string_view text) {
  init_curl();
  Url url(curl_url());
  if (!url) return Error{"Unable to build the HTTP client"};
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    return Error{"Invalid URL: " + copy};
  }
  const std::string scheme = platform::ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
  if (scheme == "https" ||
      (scheme == "http" && is_loopback_host(url_part(url.get(), CURLUPART_HOST)))) {
    return url;
  }
  return Error{"URL not allowed: " + copy + " (https only, or http to a loopback address)"};
}

// Receives the body: keeps it up to the limit, or stops the transfer at the
// first byte when the caller does not read bodies.
// libcurl opens its sockets without close-on-exec.
int mark_close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  return base::set_close_on_exec(fd) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

struct Sink {
  bool keep = true;
  std::size_t limit = 0;
  std::string body;
  bool too_large = false;
  bool stopped = false;
  // Streaming: the caller's receiver, the handle that reports the status
  // and the announced length, and the bytes passed on so far.
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  std::size_t streamed = 0;
  bool stopped_by_caller = false;

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (!sink->keep) {
      sink->stopped = true;
      return 0;
    }
    if (sink->request != nullptr && sink->request->on_body) return sink->stream(data, n);
    if (sink->body.size() + n > sink->limit) {
      sink->too_large = true;
      return 0;
    }
    sink->body.append(data, n);
    return n;
  }

  std::size_t stream(const char* data, std::size_t n) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return n;  // an error or redirect page: not the body
    if (streamed + n > limit) {
      too_large = true;
      return 0;
    }
    streamed += n;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (!request->on_body(std::string_view(data, n), total)) {
      stopped_by_caller = true;
      return 0;
    }
    return n;
  }
};

std::string failure_text(CURLcode code, const char* detail, std::string_view url) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0' && text != detail) {
    text += ": ";
    text += detail;
  }
  return text + " for url (" + std::string(url) + ")";
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

Result<> check_url(std::string_view url) {
  auto parsed = checked_url(url);
  if (!parsed) return Error{parsed.error()};
  return {};
}

std::string status_text(long status) {
  std::string_view reason;
  if (status >= 0 && status <= 999)
    reason = http::status_reason(static_cast<std::uint16_t>(status));
  if (reason.empty()) reason = "<unknown status code>";
  return std::to_string(status) + " " + std::string(reason);
}

std::string status_error_text(long status, std::string_view url) {
  const char* kind = status >= 500 ? "server" : "client";
  return std::string("HTTP status ") + kind + " error (" + status_text(status) + ") for url (" +
         std::string(url) + ")";
}

Result<HttpResponse> perform(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.timeout;
  const std::string user_agent = "Brelvo/" + std::string(base::kAppVersion);
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    auto parsed = checked_url(url);
    if (!parsed) return Error{parsed.error()};
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return Error{failure_text(CURLE_OPERATION_TIMEDOUT, nullptr, url)};

    // What the handle points to outlives it: declared first, freed last.
    Sink sink;
    sink.keep = request.read_body;
    sink.limit = request.max_body;
    sink.request = &request;
    char detail[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    Handle handle(curl_easy_init());
    if (!handle) return Error{"Unable to build the HTTP client"};
    CURL* h = handle.get();
    sink.handle = h;
    curl_easy_setopt(h, CURLOPT_CURLU, parsed->get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &mark_close_on_exec);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Sink::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (request.read_body && !request.on_body) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    }
    // A loopback address is this machine: a proxy named by the environment
    // (often this program's own listener) would only see or misroute it.
    if (!request.use_proxy || is_loopback_host(url_part(parsed->get(), CURLUPART_HOST))) {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (request.post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      // No "Expect: 100-continue": the body goes at once, without waiting
      // for a server that never sends 100.
      headers.reset(curl_slist_append(nullptr, "Expect:"));
      if (!headers) return Error{"Unable to build the HTTP client"};
      if (!request.content_type.empty()) {
        const std::string header = "Content-Type: " + request.content_type;
        // Appending keeps the list's head.
        if (curl_slist_append(headers.get(), header.c_str()) == nullptr) {
          return Error{"Unable to build the HTTP client"};
        }
      }
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }

    const CURLcode code = curl_easy_perform(h);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return Error{"Response body larger than " + std::to_string(request.max_body) +
                   " bytes for url (" + url + ")"};
    }
    if (sink.stopped_by_caller) return Error{"Transfer stopped for url (" + url + ")"};
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.stopped)) {
      return Error{failure_text(code, detail, url)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (request.max_redirects > 0 && is_redirect(status)) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        if (redirects >= request.max_redirects) {
          return Error{failure_text(CURLE_TOO_MANY_REDIRECTS, nullptr, url)};
        }
        url = location;
        continue;
      }
    }
    return HttpResponse{.status = status, .body = std::move(sink.body), .url = std::move(url)};
  }
}

}  // namespace brelvo::app::web
